/*
 * Plays a simulated path one probe at a time. Respond finds the node where the probe stops (the
 * router at which its TTL runs out, or the node it is addressed to), picks the answering branch
 * inside a balanced span, checks loss on the routers it passed, takes that node's next answer plan
 * and builds the datagrams with the answer forges. probesSeen_ and loss_ persist across calls, so
 * the order of calls decides which plan each probe gets. The free functions give the path's
 * synthetic router addresses and build addresses for tests.
 */
#include "netsim/path_responder.h"

#include <algorithm>
#include <cstring>

#include "netsim/answer_forge.h"
#include "netsim/extension_forge.h"
#include "netsim/flow_hash.h"

namespace netsim {

namespace {

// Routers sit at 198.18.1.k or 2001:2:0:1::k, inside the benchmarking range that the path's
// device routes.
constexpr std::uint32_t kRouterBase = (198u << 24) | (18u << 16) | (1u << 8);
// Parsed through Address6 on every IPv6 call.
constexpr const char* kRouterBase6 = "2001:2:0:1::";
// The second branch of a balanced span: 198.18.2.k and 2001:2:0:3::k (2001:2:0:2:: holds the
// destination).
constexpr std::uint32_t kBranchRouterBase = (198u << 24) | (18u << 16) | (2u << 8);
constexpr const char* kBranchRouterBase6 = "2001:2:0:3::";
// Nodes send with this TTL; every router on the way back takes one off, as probers that guess
// the return path from it expect.
constexpr std::uint8_t kInitialAnswerTtl = 64;

std::uint32_t ToNetwork(std::uint32_t host) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(host >> 24),
                                 static_cast<std::uint8_t>(host >> 16),
                                 static_cast<std::uint8_t>(host >> 8),
                                 static_cast<std::uint8_t>(host)};
  std::uint32_t network = 0;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

}  // namespace

IpAddress RouterAddress(std::size_t hop, AddressFamily family, std::size_t branch) {
  if (family == AddressFamily::Ipv4) {
    const std::uint32_t base = branch == 0 ? kRouterBase : kBranchRouterBase;
    return IpAddress::Ipv4(ToNetwork(base + static_cast<std::uint32_t>(hop)));
  }
  auto bytes = Address6(branch == 0 ? kRouterBase6 : kBranchRouterBase6).ipv6();
  bytes[14] = static_cast<std::uint8_t>(hop >> 8);
  bytes[15] = static_cast<std::uint8_t>(hop);
  return IpAddress::Ipv6(bytes);
}

// memcpy keeps the bytes in a, b, c, d order in memory, that is network order.
IpAddress Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return IpAddress::Ipv4(address);
}

// The result is dereferenced unchecked, so the text must parse.
IpAddress Address6(const char* text) { return *platform::ParseIpAddress(text); }

std::string AddressText(const IpAddress& address) { return platform::FormatIpAddress(address); }

// loss_ reads plan_.lossSeed and not `plan`, which has already been moved into plan_ (declared
// first). probesSeen_ holds routers + 2 counters: index 0 unused, 1..routers for routers, routers
// + 1 for the destination.
PathResponder::PathResponder(PathPlan plan, IpAddress destination)
    : plan_(std::move(plan)),
      destination_(destination),
      loss_(plan_.lossSeed),
      probesSeen_(plan_.routers.size() + 2) {}

// Only branch-0 router addresses are matched through AddressAt, so a probe sent to a second-branch
// address gets 0 and is ignored.
std::size_t PathResponder::PositionOf(const IpAddress& address) const {
  if (address == destination_) return plan_.routers.size() + 1;
  for (std::size_t k = 1; k <= plan_.routers.size(); ++k) {
    if (AddressAt(k) == address) return k;
  }
  return 0;
}

// `position` must run from 1 to routers + 1; 0 would read routers[-1].
const NodePlan& PathResponder::PlanAt(std::size_t position) const {
  return position <= plan_.routers.size() ? plan_.routers[position - 1] : plan_.destination;
}

// routerSources may be shorter than routers; the later routers fall back to RouterAddress.
IpAddress PathResponder::AddressAt(std::size_t position) const {
  if (position > plan_.routers.size()) return destination_;
  if (position <= plan_.routerSources.size()) return plan_.routerSources[position - 1];
  return RouterAddress(position, destination_.family());
}

// Only the routers before `node` are drawn, first hop first, and the first drop ends the loop. For
// the destination every router is checked.
std::size_t PathResponder::LostAfter(std::size_t node) {
  for (std::size_t hop = 1; hop < node; ++hop) {
    const int percent = plan_.routers[hop - 1].losePercent;
    if (percent > 0 && loss_.Drops(hop, percent)) return hop;
  }
  return 0;
}

Response PathResponder::Respond(const Probe& probe) {
  Response response;
  const std::size_t target = PositionOf(probe.destination);
  // An address of the other family never matches, so such probes are ignored here.
  if (target == 0 || probe.ttl == 0) {
    response.kind = "ignored";
    return response;
  }

  // Example with 3 routers (destination at 4): TTL 2 expires at router 2, TTL 5 reaches the
  // destination, and a probe to router 2's own address with TTL 5 is answered by router 2 as its
  // target.
  const bool expires = probe.ttl < target;
  const std::size_t node = expires ? probe.ttl : target;
  IpAddress from = AddressAt(node);
  const IcmpNumbers& icmp = IcmpOf(from.family());
  // A probe that expires gets time exceeded whatever its protocol; one that arrives is answered
  // only if it is an echo request or UDP.
  if (!expires && !probe.IsEchoRequest() && probe.protocol != kProtocolUdp) {
    response.kind = "ignored";
    return response;
  }
  // The branch is recorded for any node at or past the first balanced hop, since the probe crossed
  // the balancer; the source changes only when the TTL runs out inside the span.
  if (plan_.balanced && node >= plan_.balanced->first) {
    response.branch = BranchOf(probe);
    if (expires && node <= plan_.balanced->last) {
      from = RouterAddress(node, from.family(), *response.branch);
    }
  }
  // Loss is checked before a plan is taken, so a lost probe does not advance any node's
  // probesSeen_ counter.
  if (const std::size_t lostAt = LostAfter(node); lostAt != 0) {
    response.node = lostAt;
    response.address = AddressAt(lostAt);
    response.kind = "lost";
    return response;
  }
  response.node = node;
  response.address = from;
  const AnswerPlan& answer = PlanAt(node).ForProbe(probesSeen_[node]++);
  // Example: node 5 has 4 routers on the way back, so the answer carries TTL 60. The cap of 63
  // keeps it at least 1.
  const auto routersBack = static_cast<std::uint8_t>(std::min<std::size_t>(node - 1, 63));
  const auto ttl = static_cast<std::uint8_t>(kInitialAnswerTtl - routersBack);

  std::vector<std::byte> normal;
  std::string normalKind;
  if (expires) {
    normalKind = "time-exceeded";
    const auto extensions = plan_.extensions.find(node);
    normal = extensions == plan_.extensions.end()
                 ? BuildIcmpError(from, icmp.timeExceeded, icmp.codeTtlExceeded, probe, ttl)
                 : BuildIcmpErrorWithExtensions(from, icmp.timeExceeded, icmp.codeTtlExceeded,
                                                probe, ttl, extensions->second);
  } else if (probe.IsEchoRequest()) {
    normalKind = "echo-reply";
    normal = BuildEchoReply(probe, ttl);
  } else {
    normalKind = "port-unreachable";
    normal = BuildIcmpError(from, icmp.unreachable, icmp.codePortUnreachable, probe, ttl);
  }

  // A silent node still keeps the datagram it would have sent in `genuine`, but no reply goes out.
  switch (answer.style) {
    case AnswerStyle::Silent:
      response.kind = "silent";
      response.genuine = std::move(normal);
      return response;
    case AnswerStyle::Unreachable:
      response.kind = "host-unreachable";
      response.genuine =
          BuildIcmpError(from, icmp.unreachable, icmp.codeHostUnreachable, probe, ttl);
      break;
    case AnswerStyle::Normal:
      response.kind = std::move(normalKind);
      response.genuine = std::move(normal);
      break;
  }
  for (int copy = 0; copy < answer.copies; ++copy) {
    // Example: delay 20, gap 5, two copies send at 20 ms and 25 ms, each carrying its own copy of
    // `genuine`.
    response.replies.push_back({answer.delay + copy * answer.gap, response.genuine});
  }
  return response;
}

}  // namespace netsim
