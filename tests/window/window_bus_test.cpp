// The real window through the desktop's accessibility bus and the keyboard: builds a chain of
// namespaces (client, three routers of which the second drops its time-exceeded answers,
// destination; a name server that never answers) and runs accessibility_bus.py in the client
// namespace, once on an X display and once under Weston, each under a session bus of its own
// and a fresh XDG_RUNTIME_DIR.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "netlab/command.h"
#include "netlab/netns_chain.h"

namespace {

constexpr const char* kSilentName = "silent.netlab.test";
// An address whose name only the silent name server could give.
constexpr const char* kSilentAddress = "192.0.2.99";
constexpr auto kRunTimeout = std::chrono::minutes(4);

// A folder of the user's own for the run, as a login session has, removed at the end.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ipdns-bus-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~RuntimeFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class WindowOnTheBus : public testing::TestWithParam<const char*> {};

TEST_P(WindowOnTheBus, NamedDrivenByActionsAndKeysAndHopLinesAnnounced) {
  if (auto why = netlab::NetnsChain::Unavailable()) GTEST_SKIP() << *why;
  netlab::ChainOptions options;
  options.routers = 3;
  options.routerModes = {{2, netlab::RouterMode::Silent}};
  options.names.routers = {"r1.netlab.test", "r2.netlab.test", "r3.netlab.test"};
  options.names.destination = "d.netlab.test";
  options.nameServer = netlab::NameServer::Silent;
  std::string whyNot;
  const auto chain = netlab::NetnsChain::Build(options, whyNot);
  ASSERT_TRUE(chain) << whyNot;
  const RuntimeFolder runtime;
  ASSERT_FALSE(runtime.Path().empty());

  const auto run = netlab::RunCommand(
      netlab::Command({"dbus-run-session", "--", "/usr/bin/python3", ACCESSIBILITY_BUS_PY,
                       "--display", GetParam(), "--app", IPDNS_LOOKUP_APP})
          .In(chain->Client())
          .WithEnv("XDG_RUNTIME_DIR", runtime.Path())
          .WithEnv("DISPLAY", std::nullopt)
          .WithEnv("WAYLAND_DISPLAY", std::nullopt)
          .WithEnv("QT_QPA_PLATFORM", std::nullopt)
          .WithEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
          .WithEnv("IPDNS_CHAIN_DESTINATION", chain->DestinationAddress())
          .WithEnv("IPDNS_CHAIN_ROUTER1", chain->RouterAddress(1))
          .WithEnv("IPDNS_CHAIN_ROUTER3", chain->RouterAddress(3))
          .WithEnv("IPDNS_CHAIN_SILENT_NAME", kSilentName)
          .WithEnv("IPDNS_CHAIN_SILENT_ADDRESS", kSilentAddress),
      kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  // The figures, for whoever reads the log.
  std::cout << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Displays, WindowOnTheBus, testing::Values("xvfb", "weston"),
                         [](const auto& row) { return std::string(row.param); });

}  // namespace
