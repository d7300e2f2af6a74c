// CAP_NET_RAW raised around one socket() call and dropped for good, on the real kernel. Each
// case runs in a forked child, so the test process keeps its own capabilities.

#include "platform/raw_capability.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

#include "netlab/forked_call.h"
#include "platform/system_echo_service.h"

namespace {

using netlab::Identity;
using platform::IcmpSocketChoice;
using platform::RawCapabilityAfterOpen;
using platform::SocketRequest;

// SOCK_CLOEXEC keeps the socket out of exec'd programs. The last field is the text that opens a
// failure's description, as the expected strings show.
constexpr SocketRequest kRawIcmp{AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP,
                                 "socket(SOCK_RAW, IPPROTO_ICMP)"};
constexpr SocketRequest kRawIcmpV6{AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6,
                                   "socket(SOCK_RAW, IPPROTO_ICMPV6)"};

// Parses the hex mask after the colon and tests bit CAP_NET_RAW, which is 13. For
// "CapPrm:\t0000000000002000" the mask is 0x2000 and the bit is set.
bool HasRawBit(const std::string& line) {
  return (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) >> CAP_NET_RAW) & 1u;
}

// Where the calling thread holds CAP_NET_RAW: "permitted+effective", "permitted" or "none".
std::string RawState() {
  // thread-self gives the calling thread's sets; capabilities are per thread, so another thread's
  // could differ.
  std::ifstream status("/proc/thread-self/status");
  bool permitted = false;
  bool effective = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapPrm:")) permitted = HasRawBit(line);
    if (line.starts_with("CapEff:")) effective = HasRawBit(line);
  }
  if (permitted) return effective ? "permitted+effective" : "permitted";
  return effective ? "effective" : "none";
}

// The steps' results in order: the elements of a braced list are evaluated left to right,
// where the operands of + are not.
std::string Steps(std::initializer_list<std::string> results) {
  // Puts " | " between results, so {"a", "b"} gives "a | b" and an empty list gives "".
  std::string text;
  for (const auto& result : results) text += (text.empty() ? "" : " | ") + result;
  return text;
}

// Reduces an open to "opened" or to the error's description, which begins with the request's text.
std::string Open(const SocketRequest& request) {
  const auto opened = platform::OpenWithRawCapability(request);
  if (const auto* error = std::get_if<platform::SysError>(&opened)) return error->Describe();
  return "opened";
}

// Reports the raw state after clearing, so a root child shows "permitted": the bit is kept but no
// longer in effect.
std::string Cleared() {
  const auto error = platform::ClearEffectiveCapabilities();
  return error ? error->Describe() : RawState();
}

// After a successful drop the state reads "none", since the bit has left the permitted set too.
std::string Dropped() {
  const auto error = platform::DropRawCapability();
  return error ? error->Describe() : RawState();
}

// Two runs of the echo service, as two traces of one window would make them.
std::string TwoRuns(RawCapabilityAfterOpen afterOpen) {
  // One service serves both runs, so with Drop the first IcmpCreateFile gives up the capability
  // the second would need.
  platform::SystemEchoService echo(IcmpSocketChoice::RawOnly, afterOpen);
  auto run = [&echo] {
    const auto handle = echo.IcmpCreateFile();
    return handle ? std::string("opened") : echo.LastError()->Describe();
  };
  return Steps({run(), run(), RawState()});
}

// identity picks who the forked child runs as, steps runs inside the child, and its returned
// string must equal expected.
struct Case {
  const char* name;
  Identity identity;
  std::function<std::string()> steps;
  const char* expected;
};
// Makes gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Cases that start with Cleared leave CAP_NET_RAW permitted but not in effect. An open that then
// succeeds shows the raise, and a following "permitted" shows the bit was lowered again.
const Case kCases[] = {
    {"ClearedRaisesForIpv4AndLowersAgain", Identity::Root,
     [] {
       return Steps({Cleared(), Open(kRawIcmp), RawState()});
     },
     "permitted | opened | permitted"},
    {"ClearedRaisesForIpv6AndLowersAgain", Identity::Root,
     [] {
       return Steps({Cleared(), Open(kRawIcmpV6), RawState()});
     },
     "permitted | opened | permitted"},
    {"InEffectBeforeStaysInEffect", Identity::Root,
     [] {
       return Steps({RawState(), Open(kRawIcmp), RawState()});
     },
     "permitted+effective | opened | permitted+effective"},
    {"DroppedCannotBeRaisedAgain", Identity::Root,
     [] {
       // Once the bit has left the permitted set, raising it fails, and the socket call gets the
       // kernel's refusal.
       return Steps({Cleared(), Dropped(), Open(kRawIcmp), RawState()});
     },
     "permitted | none | socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted | none"},
    {"NeverPermittedGetsTheKernelsRefusal", Identity::Nobody,
     [] {
       // As Nobody the child has no permitted bit, so clearing shows "none" and the open fails
       // like any unprivileged call.
       return Steps({Cleared(), Open(kRawIcmp), Dropped()});
     },
     "none | socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted | none"},
    {"EchoServiceKeepingServesEveryRun", Identity::Root,
     [] {
       return Steps({Cleared(), TwoRuns(RawCapabilityAfterOpen::Keep)});
     },
     "permitted | opened | opened | permitted"},
    {"EchoServiceDroppingServesOneRun", Identity::Root,
     [] {
       return Steps({Cleared(), TwoRuns(RawCapabilityAfterOpen::Drop)});
     },
     "permitted | opened | socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted | none"},
};

class RawCapability : public testing::TestWithParam<Case> {};

TEST_P(RawCapability, HeldOnlyWhereItIsNeeded) {
  // Every case but the Nobody one needs CAP_NET_RAW permitted at the start, which only root has
  // here.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, which holds CAP_NET_RAW to hand around";
  const Case& c = GetParam();
  // Running in a forked child keeps every capability change out of the test process; the output
  // counts only when the child completed.
  const auto result = netlab::RunForked("", c.identity, c.steps);
  ASSERT_TRUE(result.completed) << result.problem;
  EXPECT_EQ(result.output, c.expected);
}

// Each case becomes its own test, named after the case.
INSTANTIATE_TEST_SUITE_P(Cases, RawCapability, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
