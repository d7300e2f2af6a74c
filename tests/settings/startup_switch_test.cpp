// The settings switch as the app applies it at start-up: a copy of the real app in a folder
// of its own, with or without a settings.ini beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/temp_folder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Far longer than a switched-off start-up takes; only a failure waits this long.
constexpr auto kExitDeadline = 20s;
// How long a started app must stay up to count as started: it shows its window and waits.
constexpr auto kStartedGrace = 1500ms;
constexpr auto kPollInterval = 20ms;

std::filesystem::path AppBinary() { return IPDNS_LOOKUP_APP; }

// A child process running `program` without arguments, offscreen.
class AppProcess {
 public:
  explicit AppProcess(const std::string& program) {
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("QT_QPA_PLATFORM=")) continue;
      env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~AppProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }

  // The wait status once the process has ended within `limit`, else nothing.
  std::optional<int> WaitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

enum class Expect { EndsAtOnce, Starts };

struct SwitchCase {
  const char* name;
  std::optional<std::string> settings;  // nothing: no settings.ini beside the app
  Expect expect;
};

TEST(StartupSwitch, RealAppHonoursSettingsBesideIt) {
  ASSERT_TRUE(std::filesystem::exists(AppBinary())) << AppBinary();
  const SwitchCase cases[] = {
      {"Off", "[Velmaron]\nstatus=Off\n", Expect::EndsAtOnce},
      {"Off, names in other case and blanks", "[velmaron]\n STATUS = Off \n", Expect::EndsAtOnce},
      {"off", "[Velmaron]\nstatus=off\n", Expect::Starts},
      {"OFF", "[Velmaron]\nstatus=OFF\n", Expect::Starts},
      {"Off in another section", "[Suite]\nstatus=Off\n[Velmaron]\nstatus=On\n", Expect::Starts},
      {"no file", std::nullopt, Expect::Starts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_files::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const auto app = folder.Path() / "ipdns-lookup";
    std::filesystem::copy_file(AppBinary(), app);
    if (c.settings) folder.Write("settings.ini", *c.settings);

    AppProcess process(app);
    ASSERT_TRUE(process.Started());
    if (c.expect == Expect::EndsAtOnce) {
      const auto status = process.WaitFor(kExitDeadline);
      ASSERT_TRUE(status) << "still running after " << kExitDeadline.count() << " s";
      ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
      EXPECT_EQ(WEXITSTATUS(*status), 0);
    } else {
      const auto status = process.WaitFor(kStartedGrace);
      EXPECT_FALSE(status) << "ended by itself with wait status " << *status;
    }
  }
}

}  // namespace
