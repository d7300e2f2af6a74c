// The capabilities narrowed to CAP_NET_RAW at start, CAP_NET_RAW raised around one socket()
// call and dropped for good, on the real kernel. Each case runs in a forked child, so the test
// process keeps its own capabilities.

#include "platform/system/raw_capability.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "netlab/forked_call.h"
#include "platform/icmp/system_echo_service.h"

namespace {

using netlab::Identity;
using platform::IcmpSocketChoice;
using platform::RawCapabilityAfterOpen;
using platform::SocketRequest;

constexpr SocketRequest kRawIcmp{AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP,
                                 "socket(SOCK_RAW, IPPROTO_ICMP)"};
constexpr SocketRequest kRawIcmpV6{AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6,
                                   "socket(SOCK_RAW, IPPROTO_ICMPV6)"};

bool HasRawBit(const std::string& line) {
  return (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) >> CAP_NET_RAW) & 1u;
}

// Where the calling thread holds CAP_NET_RAW: "permitted+effective", "permitted" or "none".
std::string RawState() {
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
  std::string text;
  for (const auto& result : results) text += (text.empty() ? "" : " | ") + result;
  return text;
}

std::string Open(const SocketRequest& request) {
  const auto opened = platform::OpenWithRawCapability(request);
  if (const auto* error = std::get_if<platform::SysError>(&opened)) return error->Describe();
  return "opened";
}

std::string Narrowed() {
  const auto error = platform::NarrowToRawCapability();
  return error ? error->Describe() : RawState();
}

std::string Dropped() {
  const auto error = platform::DropRawCapability();
  return error ? error->Describe() : RawState();
}

// Two runs of the echo service, as two traces of one window would make them.
std::string TwoRuns(RawCapabilityAfterOpen afterOpen) {
  platform::SystemEchoService echo(IcmpSocketChoice::RawOnly, afterOpen);
  auto run = [&echo] {
    const auto handle = echo.IcmpCreateFile();
    return handle ? std::string("opened") : echo.OpenError()->Describe();
  };
  return Steps({run(), run(), RawState()});
}

struct Case {
  const char* name;
  Identity identity;
  std::function<std::string()> steps;
  const char* expected;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"NarrowedRaisesForIpv4AndLowersAgain", Identity::Root,
     [] {
       return Steps({Narrowed(), Open(kRawIcmp), RawState()});
     },
     "permitted | opened | permitted"},
    {"NarrowedRaisesForIpv6AndLowersAgain", Identity::Root,
     [] {
       return Steps({Narrowed(), Open(kRawIcmpV6), RawState()});
     },
     "permitted | opened | permitted"},
    {"InEffectBeforeStaysInEffect", Identity::Root,
     [] {
       return Steps({RawState(), Open(kRawIcmp), RawState()});
     },
     "permitted+effective | opened | permitted+effective"},
    {"DroppedCannotBeRaisedAgain", Identity::Root,
     [] {
       return Steps({Narrowed(), Dropped(), Open(kRawIcmp), RawState()});
     },
     "permitted | none | socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted | none"},
    {"NeverPermittedGetsTheKernelsRefusal", Identity::Nobody,
     [] {
       return Steps({Narrowed(), Open(kRawIcmp), Dropped()});
     },
     "none | socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted | none"},
    {"EchoServiceKeepingServesEveryRun", Identity::Root,
     [] {
       return Steps({Narrowed(), TwoRuns(RawCapabilityAfterOpen::Keep)});
     },
     "permitted | opened | opened | permitted"},
    {"EchoServiceDroppingServesOneRun", Identity::Root,
     [] {
       return Steps({Narrowed(), TwoRuns(RawCapabilityAfterOpen::Drop)});
     },
     "permitted | opened | socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted | none"},
};

class RawCapability : public testing::TestWithParam<Case> {};

TEST_P(RawCapability, HeldOnlyWhereItIsNeeded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, which holds CAP_NET_RAW to hand around";
  const Case& c = GetParam();
  const auto result = netlab::RunForked("", c.identity, c.steps);
  ASSERT_TRUE(result.completed) << result.problem;
  EXPECT_EQ(result.output, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RawCapability, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The calling thread's five capability sets, as /proc shows them.
struct Sets {
  std::uint64_t permitted = 0;
  std::uint64_t effective = 0;
  std::uint64_t inheritable = 0;
  std::uint64_t ambient = 0;
  std::uint64_t bounding = 0;
};

Sets ThreadSets() {
  std::ifstream status("/proc/thread-self/status");
  Sets sets;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    std::string hex;
    fields >> key >> hex;
    std::uint64_t Sets::*field = nullptr;
    if (key == "CapPrm:") field = &Sets::permitted;
    if (key == "CapEff:") field = &Sets::effective;
    if (key == "CapInh:") field = &Sets::inheritable;
    if (key == "CapAmb:") field = &Sets::ambient;
    if (key == "CapBnd:") field = &Sets::bounding;
    if (field != nullptr) sets.*field = std::stoull(hex, nullptr, 16);
  }
  return sets;
}

// A set as a word: "none", "raw" for CAP_NET_RAW alone, else its mask.
std::string Word(std::uint64_t mask) {
  if (mask == 0) return "none";
  if (mask == std::uint64_t{1} << CAP_NET_RAW) return "raw";
  std::ostringstream text;
  text << std::hex << mask;
  return text.str();
}

// Narrows the thread and says what each set holds then; the bounding set is "unchanged" where
// it is as it was.
std::string NarrowedSets() {
  const Sets before = ThreadSets();
  if (const auto error = platform::NarrowToRawCapability()) return error->Describe();
  const Sets after = ThreadSets();
  return "permitted " + Word(after.permitted) + ", effective " + Word(after.effective) +
         ", inheritable " + Word(after.inheritable) + ", ambient " + Word(after.ambient) +
         ", bounding " + (after.bounding == before.bounding ? "unchanged" : Word(after.bounding));
}

struct CapFree {
  void operator()(cap_t caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

// Root with its capabilities permitted but none in effect, as a program that cleared them.
std::string NothingInEffect() {
  const Caps caps(cap_get_proc());
  if (!caps || cap_clear_flag(caps.get(), CAP_EFFECTIVE) != 0 || cap_set_proc(caps.get()) != 0) {
    return "could not clear the effective set";
  }
  return {};
}

// CAP_NET_RAW inheritable and ambient, as a service manager may hand it to a program.
std::string AmbientRaw() {
  const Caps caps(cap_get_proc());
  constexpr cap_value_t kRawCap[] = {CAP_NET_RAW};
  if (!caps || cap_set_flag(caps.get(), CAP_INHERITABLE, 1, kRawCap, CAP_SET) != 0 ||
      cap_set_proc(caps.get()) != 0 || cap_set_ambient(CAP_NET_RAW, CAP_SET) != 0) {
    return "could not make CAP_NET_RAW ambient";
  }
  return ThreadSets().ambient == 0 ? "ambient set still empty" : "";
}

struct NarrowCase {
  const char* name;
  Identity identity;
  std::function<std::string()> before;  // puts the thread in its starting state; "" when done
  const char* expected;
};
void PrintTo(const NarrowCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kRawAlone =
    "permitted raw, effective none, inheritable none, ambient none, bounding raw";

const NarrowCase kNarrowCases[] = {
    {"RootKeepsRawAlone", Identity::Root, [] { return std::string(); }, kRawAlone},
    {"RootWithNothingInEffectKeepsRawAlone", Identity::Root, NothingInEffect, kRawAlone},
    {"AmbientRawIsLowered", Identity::Root, AmbientRaw, kRawAlone},
    // Without CAP_SETPCAP the bounding set cannot change; there is nothing to narrow either.
    {"NobodyHoldsNothing", Identity::Nobody, [] { return std::string(); },
     "permitted none, effective none, inheritable none, ambient none, bounding unchanged"},
};

class NarrowToRawCapability : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowToRawCapability, LeavesRawAlonePermittedAndNothingInEffect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, which holds every capability to narrow";
  const NarrowCase& c = GetParam();
  const auto result = netlab::RunForked("", c.identity, [&c] {
    const std::string problem = c.before();
    return problem.empty() ? NarrowedSets() : problem;
  });
  ASSERT_TRUE(result.completed) << result.problem;
  EXPECT_EQ(result.output, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowToRawCapability, testing::ValuesIn(kNarrowCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
