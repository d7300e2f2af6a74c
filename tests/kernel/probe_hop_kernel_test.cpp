// ProbeHop and the Linux echo service against real kernels, over IPv4 and over IPv6: a client,
// three routers and a destination in network namespaces of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "net/tracemod.h"
#include "netlab/forked_call.h"
#include "netlab/runner.h"
#include "netlab/suite_chain.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/system_echo_service.h"
#include "tracing/probe_hop.h"
#include "tracing/trace_limits.h"
#include "support/probe_once.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"

namespace {

using netlab::Identity;
using netlab::PingGroups;
using netlab::RouterMode;
using platform::AddressFamily;
using platform::IcmpSocketChoice;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 3;
// How much longer than its timeout a silent probe may take: scheduling on a busy machine.
constexpr auto kTimeoutSlack = std::chrono::milliseconds(300);

// One way of reaching ICMP, with the user it is meant for.
struct SocketWay {
  const char* name;
  IcmpSocketChoice choice;
  Identity identity;
  PingGroups pingGroups;
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const SocketWay& way, std::ostream* out) { *out << way.name; }

const SocketWay kWays[] = {
    {"PingSocketAsNobody", IcmpSocketChoice::PingOnly, Identity::Nobody, PingGroups::Everyone},
    {"RawSocketAsRoot", IcmpSocketChoice::RawOnly, Identity::Root, PingGroups::Nobody},
};

const char* StatusName(std::uint32_t status) {
  switch (static_cast<platform::IpStatus>(status)) {
    case platform::IpStatus::Success: return "Success";
    case platform::IpStatus::TtlExpiredTransit: return "TtlExpiredTransit";
    case platform::IpStatus::DestUnreachable: return "DestUnreachable";
    case platform::IpStatus::ParameterProblem: return "ParameterProblem";
  }
  return "unknown status";
}

// What came back in the reply's data area: the two bytes that keep the trace one flow, so many
// letters "a", then only zeros (or not).
std::string EchoedData(const platform::EchoReply& reply) {
  const auto balanced = reply.Data.begin() + platform::icmp::kBalanceSize;
  const auto letters = std::find_if(balanced, reply.Data.end(),
                                    [](char c) { return c != tracing::kPayloadByte; });
  std::string text = "the balance word and " + std::to_string(letters - balanced) + " x 'a'";
  if (!std::all_of(letters, reply.Data.end(), [](char c) { return c == '\0'; })) {
    text += " and other bytes";
  }
  return text;
}

// How long a silent hop waited: its second request's timeout after the first, give or take
// scheduling, or what it was.
std::string HowLong(Clock::duration waited) {
  constexpr auto kSilence = tracing::kRetryAfter + tracing::kProbeTimeout;
  if (waited >= kSilence && waited <= kSilence + kTimeoutSlack) {
    return "for the timeout";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited);
  return "after " + std::to_string(ms.count()) + " ms";
}

// Expected lines, in the words Prober uses.
std::string Answered(int ttl, std::string_view address, std::string_view status) {
  return "ttl " + std::to_string(ttl) + ": answered by " + std::string(address) + " (" +
         std::string(status) + ")";
}
std::string Echoed(int ttl, std::string_view address, int payload) {
  return Answered(ttl, address, "Success") + ", echoed the balance word and " +
         std::to_string(payload - static_cast<int>(platform::icmp::kBalanceSize)) + " x 'a'";
}
std::string SilentForTheTimeout(int ttl, std::string_view replyTextKept) {
  return "ttl " + std::to_string(ttl) + ": silent for the timeout, reply text still " +
         std::string(replyTextKept);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Probes with one open handle from inside the client namespace, describing each probe as a
// line; runs in a forked child so that it can be unprivileged.
class Prober {
 public:
  Prober(IcmpSocketChoice choice, platform::IpAddress destination)
      : echo_(choice), destination_(destination) {}

  // False (with the reason as the only line) when no handle opens.
  bool Open() {
    handle_ = destination_.IsIpv6() ? echo_.Icmp6CreateFile() : echo_.IcmpCreateFile();
    if (!handle_) lines_.push_back("no handle opened: " + echo_.LastError()->Describe());
    return handle_ != nullptr;
  }

  void Probe(int ttl, int payload = tracing::kMinPayloadSize) {
    platform::EchoReply reply{};
    const std::string before = replyText_;
    const auto start = Clock::now();
    const auto probed = fakes::ProbeOnce(ui_, loop_, names_, *handle_, destination_, payload,
                                         static_cast<std::uint8_t>(ttl));
    reply = probed.reply;
    if (probed.result == tracing::HopResult::Answered) replyText_ = probed.replyText;
    const auto result = probed.result;
    const auto waited = Clock::now() - start;

    std::string line = "ttl " + std::to_string(ttl) + ": ";
    if (result == tracing::HopResult::Silent) {
      line += "silent " + HowLong(waited);
      line += ", reply text " + std::string(replyText_ == before ? "still " : "now ") + replyText_;
    } else {
      // An IPv6 answerer is only in the reply text; its reply record holds no address.
      const std::string from =
          destination_.IsIpv6() ? replyText_ : net::AddressToText(reply.Address);
      line += "answered by " + from + " (" + StatusName(reply.Status) + ")";
      if (destination_.IsIpv6() && reply.Address != 0) {
        line += ", yet the reply record holds " + net::AddressToText(reply.Address);
      }
      if (reply.Status == static_cast<std::uint32_t>(platform::IpStatus::Success)) {
        line += ", echoed " + EchoedData(reply);
      }
      if (replyText_ != from) line += ", but the reply text is " + replyText_;
      if (reply.RoundTripTime < 0 || reply.RoundTripTime >= tracing::kProbeTimeout.count()) {
        line += ", round trip " + std::to_string(reply.RoundTripTime) + " ms";
      }
    }
    lines_.push_back(line);
  }

  [[nodiscard]] std::string Text() const { return Lines(lines_); }

 private:
  platform::SystemEchoService echo_;
  std::unique_ptr<platform::IcmpHandle> handle_;
  platform::IpAddress destination_;
  toolkit::MemoryToolkit ui_;
  // The resolve box stays unchecked, so neither lookup is ever asked.
  platform::NameService names_{
      [](const std::string&, AddressFamily) { return platform::AddressLookup::NotFound(); },
      [](const platform::IpAddress&) { return platform::NameLookup::NotFound(); }};
  toolkit::PollReactor loop_;
  std::string replyText_;
  std::vector<std::string> lines_;
};

class ProbeHopKernel : public testing::TestWithParam<std::tuple<SocketWay, AddressFamily>> {
 protected:
  static void SetUpTestSuite() { chain.Build(netlab::DualStack(kRouters)); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
    ASSERT_TRUE(chain->SetPingGroups(Way().pingGroups));
  }

  static const SocketWay& Way() { return std::get<0>(GetParam()); }
  static bool Ipv6() { return std::get<1>(GetParam()) == AddressFamily::Ipv6; }

  // Runs `probes` against the destination in the client namespace the parameter's way.
  std::string Run(const std::function<void(Prober&)>& probes) {
    const auto destination = *platform::ParseIpAddress(Destination());
    const auto ran = netlab::RunForked(chain->Client(), Way().identity, [&] {
      Prober prober(Way().choice, destination);
      if (prober.Open()) probes(prober);
      return prober.Text();
    });
    EXPECT_TRUE(ran.completed) << ran.problem;
    return ran.output;
  }

  std::string Router(int router) const {
    return Ipv6() ? chain->RouterAddress6(router) : chain->RouterAddress(router);
  }
  std::string Destination() const {
    return Ipv6() ? chain->DestinationAddress6() : chain->DestinationAddress();
  }

  static inline netlab::SuiteChain chain;
};

// The payload sizes as figures, the least and the most the form takes: a change of the limits
// shows here. The largest echo comes back whole.
constexpr int kPayloadSizes[] = {32, 128};

TEST_P(ProbeHopKernel, EachRouterAnswersAtItsTtlThenTheDestinationEchoes) {
  const std::string got = Run([](Prober& prober) {
    for (int payload : kPayloadSizes) {
      for (int ttl = 1; ttl <= kRouters + 1; ++ttl) prober.Probe(ttl, payload);
    }
  });
  std::vector<std::string> expected;
  for (int payload : kPayloadSizes) {
    for (int router = 1; router <= kRouters; ++router) {
      expected.push_back(Answered(router, Router(router), "TtlExpiredTransit"));
    }
    expected.push_back(Echoed(kRouters + 1, Destination(), payload));
  }
  EXPECT_EQ(got, Lines(expected));
}

TEST_P(ProbeHopKernel, RouterThatDropsItsAnswersCostsOneTimeoutAndTheNextHopStillAnswers) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  const std::string got = Run([](Prober& prober) {
    for (int ttl = 1; ttl <= 3; ++ttl) prober.Probe(ttl);
  });
  EXPECT_EQ(got,
            Lines({Answered(1, Router(1), "TtlExpiredTransit"), SilentForTheTimeout(2, Router(1)),
                   Answered(3, Router(3), "TtlExpiredTransit")}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProbeHopKernel, netlab::OnBothFamilies(testing::ValuesIn(kWays)),
    netlab::RowAndFamilyName());

// Which kind of socket IcmpCreateFile and Icmp6CreateFile open for whom, where ping sockets
// are or are not open to everyone: the same IPv4 setting governs both families.
struct OpenCase {
  const char* name;
  Identity identity;
  PingGroups pingGroups;
  IcmpSocketChoice choice;
  const char* expected;  // "ping", "raw" or "none: " and the failure
};

void PrintTo(const OpenCase& row, std::ostream* out) { *out << row.name; }

const OpenCase kOpenCases[] = {
    {"NobodyWithoutPingGroupGetsNothing", Identity::Nobody, PingGroups::Nobody,
     IcmpSocketChoice::PingThenRaw,
     "none: socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted; kept "
     "socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted"},
    {"NobodyCannotOpenRaw", Identity::Nobody, PingGroups::Everyone, IcmpSocketChoice::RawOnly,
     "none: socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted; kept "
     "socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted"},
    {"NobodyInPingGroupGetsPing", Identity::Nobody, PingGroups::Everyone,
     IcmpSocketChoice::PingThenRaw, "ping"},
    // Root is not exempt from the ping group range; it falls back to a raw socket.
    {"RootWithoutPingGroupCannotOpenPing", Identity::Root, PingGroups::Nobody,
     IcmpSocketChoice::PingOnly,
     "none: socket(SOCK_DGRAM, IPPROTO_ICMP): Permission denied; kept "
     "socket(SOCK_DGRAM, IPPROTO_ICMP): Permission denied"},
    {"RootWithoutPingGroupFallsBackToRaw", Identity::Root, PingGroups::Nobody,
     IcmpSocketChoice::PingThenRaw, "raw"},
};

// `text` with the socket calls named as those of `family`'s sockets are.
std::string WithCallsOf(AddressFamily family, std::string text) {
  constexpr std::string_view kIcmp = "IPPROTO_ICMP)";
  constexpr std::string_view kIcmpv6 = "IPPROTO_ICMPV6)";
  if (family != AddressFamily::Ipv6) return text;
  for (auto at = text.find(kIcmp); at != std::string::npos; at = text.find(kIcmp, at)) {
    text.replace(at, kIcmp.size(), kIcmpv6);
    at += kIcmpv6.size();
  }
  return text;
}

class IcmpCreateFileKernel
    : public testing::TestWithParam<std::tuple<OpenCase, AddressFamily>> {
 protected:
  static void SetUpTestSuite() { chain.Build(netlab::DualStack(1)); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  static inline netlab::SuiteChain chain;
};

TEST_P(IcmpCreateFileKernel, OpensWhatTheKernelAllows) {
  const auto& [row, family] = GetParam();
  ASSERT_TRUE(chain->SetPingGroups(row.pingGroups));
  // What opened, and what the service told of a failure: once, the error it keeps.
  const auto ran = netlab::RunForked(chain->Client(), row.identity, [&row, family] {
    platform::SystemEchoService echo(row.choice);
    std::string told;
    echo.onUnavailable = [&](const platform::SysError& error) { told += error.Describe() + ";"; };
    const auto handle =
        family == AddressFamily::Ipv6 ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
    if (handle) {
      const bool ping = echo.LastKind() == platform::IcmpSocketKind::Ping;
      const bool error = echo.LastError() || !told.empty();
      return std::string(ping ? "ping" : "raw") + (error ? " and an error" : "");
    }
    return "none: " + told + (echo.LastError() ? " kept " + echo.LastError()->Describe() : "");
  });
  ASSERT_TRUE(ran.completed) << ran.problem;
  EXPECT_EQ(ran.output, WithCallsOf(family, row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpCreateFileKernel, netlab::OnBothFamilies(testing::ValuesIn(kOpenCases)),
    netlab::RowAndFamilyName());

}  // namespace
