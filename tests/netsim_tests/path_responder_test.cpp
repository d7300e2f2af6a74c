/*
 * Drives PathResponder, which plays a simulated path of routers and a destination. Each probe read
 * by ReadProbe is matched to the node where its TTL runs out, and that node's plan yields the
 * replies as built datagrams with their delays. Per-node probe counts persist across Respond
 * calls. Loss on a link is drawn from the plan's seed. Inside a balanced span, a branch is chosen
 * by FlowHash over the probe's flow fields. The file also checks ReadProbe's header fields and the
 * AnswerForge builders for errors and echo replies.
 */
#include "netsim/path_responder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "netsim/answer_forge.h"
#include "netsim/flow_hash.h"

namespace netsim {
namespace {

using std::chrono::milliseconds;

// Written into bytes 4–7 of every probe's transport header, where an echo request carries its
// identifier and sequence.
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;

// The prober's side and the far end of the path in each family; a PathResponder is built for one
// destination.
const IpAddress kClient = Address(198, 18, 0, 1);
const IpAddress kDestination = Address(198, 19, 0, 1);
const IpAddress kClient6 = Address6("2001:2::1");
const IpAddress kDestination6 = Address6("2001:2:0:2::1");

// A datagram as a prober sends it from the client of `to`'s family: an echo request (or UDP)
// with `dataSize` bytes of data.
std::vector<std::byte> ProbeBytes(const IpAddress& to, std::uint8_t ttl, std::size_t dataSize,
                                  std::uint8_t protocol = kProtocolIcmp) {
  // Callers pass kProtocolIcmp for either family; an IPv6 probe is switched to ICMPv6 here, with
  // the matching echo-request type.
  const bool ipv6 = to.IsIpv6();
  if (ipv6 && protocol == kProtocolIcmp) protocol = kProtocolIcmpv6;
  // An 8-byte transport header followed by `dataSize` bytes of 'a'. Bytes 2 and 3 are not set
  // here.
  std::vector<std::byte> message(8 + dataSize, std::byte{'a'});
  const bool icmp = protocol == kProtocolIcmp || protocol == kProtocolIcmpv6;
  message[0] = std::byte{icmp ? (ipv6 ? kIcmp6EchoRequest : kIcmpEchoRequest) : std::uint8_t{0x9c}};
  message[1] = std::byte{0};
  message[4] = std::byte{kId >> 8};
  message[5] = std::byte{kId & 0xff};
  message[6] = std::byte{0};
  message[7] = std::byte{kSeq};
  // BuildIp wraps the message in an IP header of the destination's family with the given TTL or
  // hop limit.
  return BuildIp(ipv6 ? kClient6 : kClient, to, ttl, protocol, message);
}

// Reads one byte as an unsigned number so it compares directly with type, code and TTL constants.
std::uint8_t At(const std::vector<std::byte>& b, std::size_t i) {
  return std::to_integer<std::uint8_t>(b[i]);
}

// Dereferences the parse result, so only datagrams that ReadProbe accepts may be passed.
IpAddress Source(const std::vector<std::byte>& datagram) { return ReadProbe(datagram)->source; }

// Parse results are dereferenced unchecked, so the router and destination texts must be valid.
PathResponder Responder(const char* routers, const char* destination,
                        const IpAddress& to = kDestination) {
  std::string problem;
  return PathResponder({*ParseRouters(routers, problem), *ParseNode(destination, problem)}, to);
}

// On a path of three routers the destination is node 4. In an IPv4 answer, byte 8 is the TTL and
// bytes 20 and 21 are the ICMP type and code. A probe aimed at a router's own address is answered
// by that router with an echo reply once the TTL reaches it.
TEST(PathResponder, TheNodeWhereTheTtlRunsOutAnswers) {
  struct Case {
    const char* what;
    IpAddress to;
    std::uint8_t ttl;
    std::uint8_t protocol;
    std::size_t node;
    std::string kind;
    IpAddress from;
    std::uint8_t type, code;
  };
  const Case cases[] = {
      {"router 1", kDestination, 1, kProtocolIcmp, 1, "time-exceeded", RouterAddress(1),
       kIcmpTimeExceeded, kCodeTtlExceeded},
      {"router 3", kDestination, 3, kProtocolIcmp, 3, "time-exceeded", RouterAddress(3),
       kIcmpTimeExceeded, kCodeTtlExceeded},
      {"destination at its TTL", kDestination, 4, kProtocolIcmp, 4, "echo-reply", kDestination,
       kIcmpEchoReply, 0},
      {"destination beyond it", kDestination, 64, kProtocolIcmp, 4, "echo-reply", kDestination,
       kIcmpEchoReply, 0},
      {"UDP at the destination", kDestination, 9, kProtocolUdp, 4, "port-unreachable",
       kDestination, kIcmpUnreachable, kCodePortUnreachable},
      {"UDP at a router", kDestination, 2, kProtocolUdp, 2, "time-exceeded", RouterAddress(2),
       kIcmpTimeExceeded, kCodeTtlExceeded},
      {"a router's own address", RouterAddress(2), 5, kProtocolIcmp, 2, "echo-reply",
       RouterAddress(2), kIcmpEchoReply, 0},
      {"short of a router's own address", RouterAddress(2), 1, kProtocolIcmp, 1, "time-exceeded",
       RouterAddress(1), kIcmpTimeExceeded, kCodeTtlExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh responder for each case, so no node's probe count carries over between cases.
    auto path = Responder("1*3", "1");
    const auto bytes = ProbeBytes(c.to, c.ttl, 32, c.protocol);
    const auto response = path.Respond(*ReadProbe(bytes));
    EXPECT_EQ(response.node, c.node);
    EXPECT_EQ(response.kind, c.kind);
    ASSERT_EQ(response.replies.size(), 1u);
    const auto& answer = response.replies[0].datagram;
    EXPECT_EQ(AddressText(Source(answer)), AddressText(c.from));
    EXPECT_EQ(At(answer, 20), c.type);
    EXPECT_EQ(At(answer, 21), c.code);
    // Each node sends with TTL 64 and every router on the way back takes one off.
    EXPECT_EQ(At(answer, 8), 64 - (c.node - 1));
  }
}

// A destination the path does not hold, and a protocol other than ICMP or UDP (TCP here), both
// yield "ignored" with no replies.
TEST(PathResponder, IgnoresWhatThePathDoesNotHold) {
  auto path = Responder("1*3", "1");
  for (const auto& bytes : {ProbeBytes(Address(198, 18, 9, 9), 64, 32),
                            ProbeBytes(kDestination, 64, 32, /*TCP*/ 6)}) {
    const auto response = path.Respond(*ReadProbe(bytes));
    EXPECT_EQ(response.kind, "ignored");
    EXPECT_TRUE(response.replies.empty());
  }
  // A buffer one byte short of an IPv6 header, starting with version 6, is not read as a probe at
  // all.
  const std::vector<std::byte> cut(kIpv6HeaderSize - 1, std::byte{0x60});
  EXPECT_FALSE(ReadProbe(cut));
  // A path of one family leaves the other alone.
  EXPECT_EQ(path.Respond(*ReadProbe(ProbeBytes(kDestination6, 64, 32))).kind, "ignored");
  auto path6 = Responder("1*3", "1", kDestination6);
  EXPECT_EQ(path6.Respond(*ReadProbe(ProbeBytes(kDestination, 64, 32))).kind, "ignored");
}

// IPv6 answers use ICMPv6 types, with code 4 for a closed port and code 3 for an unreachable
// address. Every answer must check out under the pseudo-header checksum and be sent to the IPv6
// client.
TEST(PathResponder, Ipv6NodesAnswerWithIcmpv6FromTheirOwnAddresses) {
  struct Case {
    const char* what;
    std::uint8_t hopLimit;
    std::uint8_t protocol;
    std::string kind;
    IpAddress from;
    std::uint8_t type, code;
  };
  const Case cases[] = {
      {"router 2", 2, kProtocolIcmpv6, "time-exceeded", RouterAddress(2, AddressFamily::Ipv6),
       kIcmp6TimeExceeded, 0},
      {"destination", 4, kProtocolIcmpv6, "echo-reply", kDestination6, kIcmp6EchoReply, 0},
      {"UDP at the destination", 9, kProtocolUdp, "port-unreachable", kDestination6,
       kIcmp6Unreachable, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = Responder("1*3", "1", kDestination6);
    const auto bytes = ProbeBytes(kDestination6, c.hopLimit, 32, c.protocol);
    const auto response = path.Respond(*ReadProbe(bytes));
    EXPECT_EQ(response.kind, c.kind);
    ASSERT_EQ(response.replies.size(), 1u);
    const auto& answer = response.replies[0].datagram;
    const auto read = ReadProbe(answer);
    ASSERT_TRUE(read);
    EXPECT_EQ(AddressText(read->source), AddressText(c.from));
    EXPECT_EQ(AddressText(read->destination), AddressText(kClient6));
    EXPECT_EQ(read->protocol, kProtocolIcmpv6);
    EXPECT_EQ(At(answer, kIpv6HeaderSize), c.type);
    EXPECT_EQ(At(answer, kIpv6HeaderSize + 1), c.code);
    EXPECT_EQ(Ipv6Checksum(read->source, read->destination, kProtocolIcmpv6, read->transport), 0);
  }
  auto path = Responder("1", "unreach:1", kDestination6);
  const auto unreachable = path.Respond(*ReadProbe(ProbeBytes(kDestination6, 9, 32)));
  EXPECT_EQ(unreachable.kind, "host-unreachable");
  EXPECT_EQ(At(unreachable.replies.at(0).datagram, kIpv6HeaderSize), kIcmp6Unreachable);
  EXPECT_EQ(At(unreachable.replies.at(0).datagram, kIpv6HeaderSize + 1), 3)
      << "address unreachable";
}

// Routers given sources answer from them, of either family; a router past the list keeps its
// own address.
TEST(PathResponder, RoutersGivenSourcesAnswerFromThem) {
  // Two sources are given for three routers. TTL 1 and 2 answer from the given sources, TTL 3
  // falls back to RouterAddress(3) and TTL 4 reaches the destination; the response's address and
  // the datagram's source must agree.
  for (const IpAddress& to : {kDestination, kDestination6}) {
    const AddressFamily family = to.family();
    SCOPED_TRACE(AddressText(to));
    std::string problem;
    PathPlan plan{*ParseRouters("1*3", problem), *ParseNode("1", problem)};
    const auto sources = ParseRouterSources(
        family == AddressFamily::Ipv4 ? "5.1.0.1,5.1.2.1" : "2a05:1::1,2a05:2::1", family,
        problem);
    ASSERT_TRUE(sources) << problem;
    plan.routerSources = *sources;
    PathResponder path(plan, to);
    for (std::uint8_t ttl = 1; ttl <= 4; ++ttl) {
      const auto response = path.Respond(*ReadProbe(ProbeBytes(to, ttl, 32)));
      const IpAddress expected = ttl <= 2 ? (*sources)[ttl - 1]
                                 : ttl == 3 ? RouterAddress(3, family)
                                            : to;
      EXPECT_EQ(AddressText(response.address), AddressText(expected));
      ASSERT_EQ(response.replies.size(), 1u);
      EXPECT_EQ(AddressText(Source(response.replies[0].datagram)), AddressText(expected));
    }
  }
  std::string problem;
  // A list mixing families is rejected, and the message names the first address of the wrong
  // family.
  EXPECT_FALSE(ParseRouterSources("5.1.0.1,2a05:1::1", AddressFamily::Ipv4, problem));
  EXPECT_EQ(problem, "--router-from needs addresses of the path's family, not \"2a05:1::1\"");
}

// The header fields a probe's cleanliness is judged by: as the prober set them, options
// included in the header's length.
TEST(ReadProbe, ReadsTypeOfServiceFlagsAndHeaderLength) {
  // Zeroing bytes 4–7 clears the identification and the flags with fragment offset, so the read
  // flags are 0.
  auto plain = ProbeBytes(kDestination, 3, 32);
  for (std::size_t at = 4; at < 8; ++at) plain[at] = std::byte{0};  // identification, flags
  const auto read = ReadProbe(plain);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tos, 0);
  EXPECT_EQ(read->flags, 0);
  EXPECT_EQ(read->headerLength, kIpv4HeaderSize);

  // Type of service 0x10, Don't Fragment, and a 4-byte option (end of options) in front of
  // the echo request.
  auto marked = plain;
  // Four zero bytes are inserted after the fixed header. 0x46 gives version 4 with six 32-bit
  // words, i.e. 24 bytes. The total length is rewritten for the longer datagram, and 0x40 in byte
  // 6 sets the Don't Fragment bit.
  marked.insert(marked.begin() + kIpv4HeaderSize, 4, std::byte{0});
  marked[0] = std::byte{0x46};
  marked[1] = std::byte{0x10};
  marked[2] = std::byte(marked.size() >> 8);
  marked[3] = std::byte(marked.size() & 0xff);
  marked[6] = std::byte{0x40};
  const auto readMarked = ReadProbe(marked);
  ASSERT_TRUE(readMarked);
  EXPECT_EQ(readMarked->tos, 0x10);
  EXPECT_EQ(readMarked->flags, 2) << "Don't Fragment is the middle flag";
  EXPECT_EQ(readMarked->headerLength, kIpv4HeaderSize + 4);
  EXPECT_TRUE(readMarked->IsEchoRequest());
}

TEST(PathResponder, FollowsEachNodesPlanProbeByProbe) {
  // Router 1 answers first with two copies, then silently, then as unreachable from its third
  // probe on. The destination, at TTL 2, answers after 2600 ms and then after 500 ms.
  auto path = Responder("dup:5:200|silent|unreach:9", "late:2600|500");
  const auto router = ProbeBytes(kDestination, 1, 32);
  const auto dest = ProbeBytes(kDestination, 2, 32);

  // The second copy leaves the 200 ms spacing after the first: 5 + 200 = 205 ms. Both copies are
  // the same datagram.
  const auto dup = path.Respond(*ReadProbe(router));
  ASSERT_EQ(dup.replies.size(), 2u);
  EXPECT_EQ(dup.replies[0].after, milliseconds{5});
  EXPECT_EQ(dup.replies[1].after, milliseconds{205});
  EXPECT_EQ(dup.replies[0].datagram, dup.replies[1].datagram);

  // The destination counts its own probes, apart from the router's.
  EXPECT_EQ(path.Respond(*ReadProbe(dest)).replies.at(0).after, milliseconds{2600});

  const auto silent = path.Respond(*ReadProbe(router));
  EXPECT_EQ(silent.kind, "silent");
  EXPECT_TRUE(silent.replies.empty());

  // The third and fourth probes to router 1 both take its last answer, since its plan does not
  // cycle.
  for (int i = 0; i < 2; ++i) {
    const auto unreachable = path.Respond(*ReadProbe(router));
    EXPECT_EQ(unreachable.kind, "host-unreachable");
    EXPECT_EQ(At(unreachable.replies.at(0).datagram, 21), kCodeHostUnreachable);
  }
  EXPECT_EQ(path.Respond(*ReadProbe(dest)).replies.at(0).after, milliseconds{500});
}

// A router that answers every second probe whose TTL runs out there still forwards every
// probe beyond it.
TEST(PathResponder, ARouterThatLimitsItsAnswersForwardsEverything) {
  // Router 2 alternates answering and silence. Probes to the destination (TTL 4) are interleaved
  // yet don't shift that alternation, so forwarded probes don't count toward router 2's answers.
  auto path = Responder("1,5|silent/cycle,1", "1");
  const auto atRouter = ProbeBytes(kDestination, 2, 32);
  const auto beyond = ProbeBytes(kDestination, 4, 32);
  for (int probe = 0; probe < 6; ++probe) {
    SCOPED_TRACE("probe " + std::to_string(probe));
    EXPECT_EQ(path.Respond(*ReadProbe(atRouter)).kind,
              probe % 2 == 0 ? "time-exceeded" : "silent");
    EXPECT_EQ(path.Respond(*ReadProbe(beyond)).kind, "echo-reply");
  }
}

// The link after router 1 drops its share of the probes it carries, drawn from the seed: the
// same seed drops the same probes, another seed others. Probes whose TTL runs out at router 1
// never cross that link.
TEST(PathResponder, ALossyLinkDropsItsShareOfWhatItCarries) {
  // Bounds 250–350 around a mean of 300: the standard deviation is sqrt(1000 × 0.3 × 0.7) ≈ 14.5,
  // and 3.5 of them is about 50. In the last case the lossy link follows router 2.
  constexpr int kProbes = 1000;
  struct Case {
    const char* routers;
    int minLost, maxLost;  // of kProbes to the destination
    std::size_t lossyRouter;
  };
  const Case cases[] = {
      {"1/lose:0,1", 0, 0, 1},
      {"1/lose:30,1", 250, 350, 1},  // 3.5 binomial standard deviations (14.5) either side
      {"1/lose:100,1", kProbes, kProbes, 1},
      {"1,1/lose:30/cycle", 250, 350, 2},
  };
  // PathPlan is built in the order routers, destination, balanced span, router sources, seed. Each
  // round sends a TTL-1 probe, which never crosses the lossy link and is always answered, then a
  // TTL-9 probe to the destination. A lost probe reports the router whose outgoing link dropped
  // it.
  const auto lostOf = [&](const char* routers, std::uint64_t seed, std::size_t lossyRouter) {
    std::string problem;
    PathResponder path(
        {*ParseRouters(routers, problem), *ParseNode("1", problem), std::nullopt, {}, seed},
        kDestination);
    std::vector<bool> lost;
    for (int i = 0; i < kProbes; ++i) {
      EXPECT_EQ(path.Respond(*ReadProbe(ProbeBytes(kDestination, 1, 32))).kind, "time-exceeded");
      const auto response = path.Respond(*ReadProbe(ProbeBytes(kDestination, 9, 32)));
      lost.push_back(response.kind == "lost");
      if (lost.back()) {
        EXPECT_TRUE(response.replies.empty());
        EXPECT_EQ(response.node, lossyRouter);
        EXPECT_EQ(AddressText(response.address), AddressText(RouterAddress(lossyRouter)));
      } else {
        EXPECT_EQ(response.kind, "echo-reply");
      }
    }
    return lost;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routers);
    const auto lost = lostOf(c.routers, 1, c.lossyRouter);
    const auto count = std::count(lost.begin(), lost.end(), true);
    EXPECT_GE(count, c.minLost);
    EXPECT_LE(count, c.maxLost);
    // Replaying with the same seed must lose exactly the same probes.
    EXPECT_EQ(lostOf(c.routers, 1, c.lossyRouter), lost) << "one seed, one draw";
    // Another seed is expected to differ only when the loss is neither none nor total.
    if (c.minLost > 0 && c.maxLost < kProbes) {
      EXPECT_NE(lostOf(c.routers, 2, c.lossyRouter), lost);
    }
  }
}

// A per-flow balancer hashes addresses, protocol, type of service (IPv6: traffic class and
// flow label) and the first four bytes after the IP header; nothing else moves a probe.
TEST(FlowHash, TakesTheFlowFieldsAndNothingElse) {
  // IPv4 offsets: 1 type of service, 8 TTL, 9 protocol, 15 and 19 the last bytes of the addresses,
  // 20 onward the ICMP header. IPv6 offsets: 3 the flow label's low byte, 6 next header, 7 hop
  // limit, 23 and 39 the address ends, 40 onward ICMPv6. Identifier and sequence sit past the
  // first four transport bytes and leave the flow alone.
  struct Change {
    const char* what;
    // The byte whose lowest bit is changed in an IPv4 and in an IPv6 probe.
    std::optional<std::size_t> at4, at6;
    bool sameFlow;
  };
  const Change changes[] = {
      {"sequence", 26, 46, true},
      {"identifier", 24, 44, true},
      {"TTL / hop limit", 8, 7, true},
      {"payload", 30, 50, true},
      {"source", 15, 23, false},
      {"destination", 19, 39, false},
      {"protocol / next header", 9, 6, false},
      // The traffic class of IPv6 starts in the low half of the first byte.
      {"type of service / traffic class", 1, 0, false},
      {"flow label", std::nullopt, 3, false},
      {"ICMP type", 20, 40, false},
      {"ICMP code", 21, 41, false},
      {"ICMP checksum, high byte", 22, 42, false},
      {"ICMP checksum, low byte", 23, 43, false},
  };
  for (const IpAddress& to : {kDestination, kDestination6}) {
    const auto base = ProbeBytes(to, 3, 32);
    for (const Change& change : changes) {
      const auto at = to.IsIpv6() ? change.at6 : change.at4;
      // IPv4 has no flow label, so that change is checked over IPv6 only.
      if (!at) continue;
      SCOPED_TRACE(std::string(change.what) + (to.IsIpv6() ? " over IPv6" : " over IPv4"));
      auto changed = base;
      // Flipping the lowest bit of one byte is the smallest change a field can take.
      changed[*at] ^= std::byte{0x01};
      EXPECT_EQ(FlowHash(*ReadProbe(changed)) == FlowHash(*ReadProbe(base)), change.sameFlow);
    }
  }
}

TEST(ReadProbe, ReadsTheIpv6FlowLabel) {
  auto bytes = ProbeBytes(kDestination6, 3, 32);
  // The 20-bit label takes the low nibble of byte 1 plus bytes 2–3: 0x5 then 0x4321 gives 0x54321.
  // The traffic class is byte 0's low nibble (0 here) then 0xa, giving 0x0a.
  bytes[1] = std::byte{0xa5};  // traffic class low nibble 0xa, label high nibble 0x5
  bytes[2] = std::byte{0x43};
  bytes[3] = std::byte{0x21};
  const auto read = ReadProbe(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->flowLabel, 0x54321u);
  EXPECT_EQ(read->tos, 0x0a);
}

// Behind a balancer at hops 2 to 7, the router of the flow's branch answers; hop 1 and the
// hops after the span are the same for every flow.
TEST(PathResponder, BalancedHopsAnswerFromTheFlowsBranch) {
  // Eight routers with hops 2 to 7 balanced: TTL 1 precedes the span, TTL 8 is the shared router
  // 8, and TTL 9 and 10 reach the destination.
  for (const IpAddress& to : {kDestination, kDestination6}) {
    const AddressFamily family = to.family();
    SCOPED_TRACE(to.IsIpv6() ? "IPv6" : "IPv4");
    std::string problem;
    PathResponder path(
        {*ParseRouters("1*8", problem), *ParseNode("1", problem), BalancedHops{2, 7}}, to);
    std::set<std::size_t> branchesSeen;
    // Flows that differ in their checksum only, each probed at every TTL.
    for (int flow = 0; flow < 16; ++flow) {
      SCOPED_TRACE("flow " + std::to_string(flow));
      std::optional<std::size_t> flowBranch;
      for (std::uint8_t ttl = 1; ttl <= 10; ++ttl) {
        auto bytes = ProbeBytes(to, ttl, 32);
        const std::size_t checksumAt = to.IsIpv6() ? kIpv6HeaderSize + 2 : kIpv4HeaderSize + 2;
        // Setting the checksum's high byte to the flow number changes the flow hash without
        // touching addresses or ports, giving 16 distinct flows.
        bytes[checksumAt] = std::byte(flow);
        const auto response = path.Respond(*ReadProbe(bytes));
        ASSERT_EQ(response.replies.size(), 1u) << "TTL " << int(ttl);
        if (ttl == 1) {
          EXPECT_FALSE(response.branch) << "hop 1 is before the balancer";
          EXPECT_EQ(response.address, RouterAddress(1, family));
          continue;
        }
        ASSERT_TRUE(response.branch) << "TTL " << int(ttl);
        if (!flowBranch) flowBranch = response.branch;
        EXPECT_EQ(response.branch, flowBranch) << "TTL " << int(ttl) << ": one flow, one branch";
        const IpAddress expected = ttl <= 7   ? RouterAddress(ttl, family, *flowBranch)
                                   : ttl <= 8 ? RouterAddress(ttl, family)
                                              : to;
        EXPECT_EQ(AddressText(response.address), AddressText(expected)) << "TTL " << int(ttl);
        EXPECT_EQ(AddressText(Source(response.replies[0].datagram)), AddressText(expected));
      }
      branchesSeen.insert(*flowBranch);
    }
    // Across 16 flows every one of the kBranches branches must be taken at least once.
    EXPECT_EQ(branchesSeen.size(), kBranches) << "some flow must take each branch";
  }
}

// An IPv4 error is a 20-byte header and 8 bytes of ICMP (28) followed by the probe's leading
// bytes, capped at kMaxErrorDatagram. With 1472 data bytes the probe is 1500 bytes, so the cap
// applies. Both the header and the ICMP checksum must fold to 0, and the total-length field must
// match the size.
TEST(AnswerForge, ErrorsQuoteTheProbeWithinTheSizeLimitAndCheckOut) {
  for (const std::size_t dataSize : {std::size_t{0}, std::size_t{32}, std::size_t{1472}}) {
    SCOPED_TRACE("probe data " + std::to_string(dataSize));
    const auto bytes = ProbeBytes(kDestination, 1, dataSize);
    const auto probe = *ReadProbe(bytes);
    const auto answer = BuildIcmpError(RouterAddress(1), kIcmpTimeExceeded, 0, probe, 64);

    EXPECT_EQ(answer.size(), std::min(kMaxErrorDatagram, 28 + bytes.size()));
    EXPECT_EQ(ReadU16(answer, 2), answer.size());
    EXPECT_EQ(InternetChecksum(std::span(answer).first(kIpv4HeaderSize)), 0);
    EXPECT_EQ(InternetChecksum(std::span(answer).subspan(kIpv4HeaderSize)), 0);
    EXPECT_EQ(AddressText(ReadProbe(answer)->destination), AddressText(kClient));
    const std::vector<std::byte> quote(answer.begin() + 28, answer.end());
    const std::vector<std::byte> original(bytes.begin(),
                                          bytes.begin() + static_cast<long>(quote.size()));
    EXPECT_EQ(quote, original);
  }
}

// An IPv6 error carries a 40-byte header and 8 bytes of ICMPv6 (48) before its quote, capped at
// kMaxErrorDatagram6. The payload-length field excludes the 40-byte header, and 1452 data bytes
// make a 1500-byte probe.
TEST(AnswerForge, Icmpv6ErrorsQuoteUpToTheMinimumMtu) {
  for (const std::size_t dataSize : {std::size_t{32}, std::size_t{1452}}) {
    SCOPED_TRACE("probe data " + std::to_string(dataSize));
    const auto bytes = ProbeBytes(kDestination6, 1, dataSize);
    const auto probe = *ReadProbe(bytes);
    const auto from = RouterAddress(1, AddressFamily::Ipv6);
    const auto answer = BuildIcmpError(from, kIcmp6TimeExceeded, 0, probe, 64);

    EXPECT_EQ(answer.size(), std::min(kMaxErrorDatagram6, 48 + bytes.size()));
    EXPECT_EQ(ReadU16(answer, 4), answer.size() - kIpv6HeaderSize);
    const auto message = std::span(answer).subspan(kIpv6HeaderSize);
    EXPECT_EQ(Ipv6Checksum(from, kClient6, kProtocolIcmpv6, message), 0);
    const std::vector<std::byte> quote(answer.begin() + 48, answer.end());
    EXPECT_TRUE(std::equal(quote.begin(), quote.end(), bytes.begin()));
  }
}

// An echo reply is as long as its probe and comes from the probe's destination. It keeps the
// identifier (byte 24) and sequence (byte 26) and copies the data from byte 28 on. The altered
// byte 40 shows the data is copied in place, not refilled.
TEST(AnswerForge, EchoReplyReturnsIdentifierSequenceAndData) {
  auto bytes = ProbeBytes(kDestination, 9, 56);
  bytes[40] = std::byte{'z'};  // data that differs from its neighbours
  const auto probe = *ReadProbe(bytes);
  const auto reply = BuildEchoReply(probe, 60);

  ASSERT_EQ(reply.size(), bytes.size());
  EXPECT_EQ(Source(reply), kDestination);
  EXPECT_EQ(At(reply, 20), kIcmpEchoReply);
  EXPECT_EQ(ReadU16(reply, 24), kId);
  EXPECT_EQ(ReadU16(reply, 26), kSeq);
  EXPECT_TRUE(std::equal(reply.begin() + 28, reply.end(), bytes.begin() + 28));
  EXPECT_EQ(InternetChecksum(std::span(reply).first(kIpv4HeaderSize)), 0);
  EXPECT_EQ(InternetChecksum(std::span(reply).subspan(kIpv4HeaderSize)), 0);
}

}  // namespace
}  // namespace netsim
