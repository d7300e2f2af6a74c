// A copy of `ipdns` carrying CAP_NET_RAW as a file capability, run by nobody where ping
// sockets are closed to it: the raw socket is the only way to ICMP. The process holds the
// capability only until that socket is open, so while it waits on a silent hop it holds none.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "kernel/display_pattern.h"
#include "netlab/command.h"
#include "netlab/suite_chain.h"

namespace {

using namespace kernel_tests;
using netlab::Identity;
using netlab::PingGroups;
using netlab::RouterMode;

constexpr int kRouters = 3;
constexpr int kSilentRouter = 2;
constexpr auto kRunTimeout = std::chrono::seconds(60);
// rwxr-xr-x: the folder and the copy are open to the user nobody, and writable by root alone.
constexpr auto kOpenToNobody = static_cast<std::filesystem::perms>(0755);

// A copy of the built ipdns in a temporary folder of its own, so that a file capability set on
// it touches nothing else. Removed with its folder.
class IpdnsCopy {
 public:
  IpdnsCopy() {
    std::string pattern = std::filesystem::temp_directory_path() / "ipdns-caps-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::error_code error;
    std::filesystem::permissions(folder_, kOpenToNobody, error);
    if (!error) std::filesystem::copy_file(IPDNS_BINARY, folder_ / "ipdns", error);
    if (!error) std::filesystem::permissions(folder_ / "ipdns", kOpenToNobody, error);
    if (error) problem_ = "preparing " + folder_.string() + ": " + error.message();
  }
  ~IpdnsCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  IpdnsCopy(const IpdnsCopy&) = delete;
  IpdnsCopy& operator=(const IpdnsCopy&) = delete;

  [[nodiscard]] std::string Path() const { return folder_ / "ipdns"; }
  // Why the copy is not usable; empty when it is.
  [[nodiscard]] std::string Problem() const {
    return folder_.empty() ? "mkdtemp failed" : problem_;
  }

  // Gives the copy the file capability `text` (as setcap takes it), or none for "".
  // Fails when the file system does not keep it.
  testing::AssertionResult SetCapability(const std::string& text) const {
    const auto set = text.empty() ? netlab::RunCommand(netlab::Command({"setcap", "-r", Path()}))
                                  : netlab::RunCommand(netlab::Command({"setcap", text, Path()}));
    // Removing from a file that has none fails; what counts is what getcap sees afterwards.
    if (!text.empty() && !set.Succeeded()) return testing::AssertionFailure() << set.Describe();
    const auto get = netlab::RunCommand(netlab::Command({"getcap", Path()}));
    const bool kept =
        text.empty() ? get.out.empty() : get.out.find("cap_net_raw") != std::string::npos;
    if (!get.Succeeded() || !kept) {
      return testing::AssertionFailure()
             << "the file system did not keep '" << text << "': " << get.Describe();
    }
    return testing::AssertionSuccess();
  }

 private:
  std::filesystem::path folder_;
  std::string problem_;
};

// The capability masks of one thread, as /proc/PID/task/TID/status shows them.
struct CapabilityMasks {
  std::uint64_t permitted = 0;
  std::uint64_t effective = 0;
  std::uint64_t bounding = 0;
};

std::optional<CapabilityMasks> ReadMasks(const std::filesystem::path& status) {
  std::ifstream in(status);
  std::optional<CapabilityMasks> masks;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    std::string hex;
    fields >> key >> hex;
    std::uint64_t CapabilityMasks::*field = nullptr;
    if (key == "CapPrm:") field = &CapabilityMasks::permitted;
    if (key == "CapEff:") field = &CapabilityMasks::effective;
    if (key == "CapBnd:") field = &CapabilityMasks::bounding;
    if (field == nullptr) continue;
    if (!masks) masks.emplace();
    (*masks).*field = std::stoull(hex, nullptr, 16);
  }
  return masks;
}

// The masks of every thread of `pid`, one line each, for comparing with Expected().
std::string ThreadMasks(pid_t pid) {
  std::ostringstream text;
  std::error_code error;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const auto masks = ReadMasks(task.path() / "status");
    if (!masks) continue;
    text << std::hex << "permitted " << masks->permitted << " effective " << masks->effective
         << "\n";
  }
  return text.str();
}

std::string Expected(const CapabilityMasks& masks) {
  std::ostringstream text;
  text << std::hex << "permitted " << masks.permitted << " effective " << masks.effective << "\n";
  return text.str();
}

// Who runs the copy and which file capability it carries.
struct Holder {
  const char* name;
  Identity identity;
  const char* fileCapability;  // "" for none
};
void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

const Holder kHolders[] = {
    {"NobodyWithPermittedOnly", Identity::NobodyWithFileCapabilities, "cap_net_raw+p"},
    {"NobodyWithPermittedAndEffective", Identity::NobodyWithFileCapabilities, "cap_net_raw+ep"},
    {"Root", Identity::Root, ""},
};

netlab::ChainOptions Options() {
  netlab::ChainOptions options;
  options.routers = kRouters;
  options.routerModes[kSilentRouter] = RouterMode::Silent;
  options.pingGroups = PingGroups::Nobody;
  return options;
}

class IpdnsCapabilityKernel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain.Build(Options());
    copy = std::make_unique<IpdnsCopy>();
    if (copy->Problem().empty() && !chain.SkipReason()) {
      // Some file systems (or a missing setcap) keep no file capability: nothing to test then.
      if (const auto probe = copy->SetCapability("cap_net_raw+p"); !probe) {
        noFileCapabilities = probe.message();
      }
    }
  }
  static void TearDownTestSuite() {
    copy.reset();
    chain.Remove();
  }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
    ASSERT_EQ(copy->Problem(), "");
    if (!noFileCapabilities.empty()) GTEST_SKIP() << noFileCapabilities;
  }

  static netlab::Command Trace(const IpdnsCopy& ipdns, Identity identity) {
    return netlab::Command({ipdns.Path(), "trace", chain->DestinationAddress()})
        .In(chain->Client())
        .As(identity);
  }

  static std::string Router(int router) { return chain->RouterAddress(router); }
  static std::string Destination() { return chain->DestinationAddress(); }

  static inline netlab::SuiteChain chain;
  // One copy for the suite: each test sets the file capability it needs.
  static inline std::unique_ptr<IpdnsCopy> copy;
  static inline std::string noFileCapabilities;
};

class IpdnsCapabilityKernelByHolder : public IpdnsCapabilityKernel,
                                      public testing::WithParamInterface<Holder> {};

TEST_P(IpdnsCapabilityKernelByHolder, TracesOverRawSocketAndHoldsNoRawCapabilityWhileWaiting) {
  const Holder& holder = GetParam();
  ASSERT_TRUE(copy->SetCapability(holder.fileCapability));
  // Root starts with all of its bounding set permitted and keeps all but CAP_NET_RAW; nobody
  // has none but the file's.
  CapabilityMasks expected;
  if (holder.identity == Identity::Root) {
    const auto own = ReadMasks("/proc/self/status");
    ASSERT_TRUE(own.has_value());
    expected.permitted = own->bounding & ~(std::uint64_t{1} << CAP_NET_RAW);
  }

  netlab::ChildProcess ipdns(Trace(*copy, holder.identity));
  // Once hop 1 is printed, the probe at the silent hop waits out its timeout.
  ASSERT_TRUE(ipdns.WaitForOutput(Router(1) + "\n", kRunTimeout)) << ipdns.OutputSoFar();
  std::error_code error;
  const auto exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(ipdns.Pid()) + "/exe", error);
  EXPECT_EQ(exe.string(), copy->Path())
      << "the started process is not the copy: " << error.message();
  const std::string masks = ThreadMasks(ipdns.Pid());
  const auto run = ipdns.Finish(kRunTimeout);

  EXPECT_EQ(masks, Expected(expected));
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                          TimedOut(kSilentRouter) + Hop(3, Router(3)) +
                                          Hop(4, Destination()) + std::string(kComplete)));
}

INSTANTIATE_TEST_SUITE_P(Holders, IpdnsCapabilityKernelByHolder, testing::ValuesIn(kHolders),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(IpdnsCapabilityKernel, WithoutTheCapabilityNobodyCannotOpenAnIcmpHandle) {
  ASSERT_TRUE(copy->SetCapability(""));
  const auto run =
      netlab::RunCommand(Trace(*copy, Identity::NobodyWithFileCapabilities), kRunTimeout);
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(HasLine(run.err, "The Velmaron: Unable to Open an Icmp File Handle")) << run.err;
  EXPECT_NE(run.err.find("socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted"),
            std::string::npos)
      << run.err;
}

}  // namespace
