// The settings switch as the app applies it at start-up: a copy of the real app in a folder
// of its own, with or without a settings.ini beside it, with or without a display.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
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

// Where the app may show its window: Qt's offscreen platform, or nowhere, as in a session
// over ssh without X forwarding.
enum class Display { Offscreen, None };

// What a display is found by; none of them is passed on to an app without one.
constexpr const char* kDisplayVariables[] = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// A child process running `program` without arguments, its outputs caught in memory files.
class AppProcess {
 public:
  AppProcess(const std::string& program, Display display)
      : out_(::memfd_create("stdout", 0)), err_(::memfd_create("stderr", 0)) {
    std::vector<std::string> env;
    if (display == Display::Offscreen) env.emplace_back("QT_QPA_PLATFORM=offscreen");
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool displayVariable = false;
      for (const char* name : kDisplayVariables) displayVariable |= entry.starts_with(name);
      if (!displayVariable) env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_.get(), STDERR_FILENO);
    if (!out_ || !err_ ||
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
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

  [[nodiscard]] std::string Output() const { return ReadAll(out_.get()) + ReadAll(err_.get()); }

 private:
  platform::UniqueFd out_;
  platform::UniqueFd err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

enum class Expect {
  EndsAtOnce,   // exit status 0, nothing printed
  Starts,       // still running when the grace time is over
  CannotStart,  // ends by itself, but not with status 0: there is no display to show it on
};

struct SwitchCase {
  const char* name;
  std::optional<std::string> settings;  // nothing: no settings.ini beside the app
  Display display;
  Expect expect;
};

TEST(StartupSwitch, RealAppHonoursSettingsBesideIt) {
  ASSERT_TRUE(std::filesystem::exists(AppBinary())) << AppBinary();
  const SwitchCase cases[] = {
      {"Off", "[Velmaron]\nstatus=Off\n", Display::Offscreen, Expect::EndsAtOnce},
      {"Off, without a display", "[Velmaron]\nstatus=Off\n", Display::None, Expect::EndsAtOnce},
      {"Off, names in other case and blanks", "[velmaron]\n STATUS = Off \n", Display::Offscreen,
       Expect::EndsAtOnce},
      {"off", "[Velmaron]\nstatus=off\n", Display::Offscreen, Expect::Starts},
      {"OFF", "[Velmaron]\nstatus=OFF\n", Display::Offscreen, Expect::Starts},
      {"Off in another section", "[Suite]\nstatus=Off\n[Velmaron]\nstatus=On\n",
       Display::Offscreen, Expect::Starts},
      {"no file", std::nullopt, Display::Offscreen, Expect::Starts},
      {"no file, without a display", std::nullopt, Display::None, Expect::CannotStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_files::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const auto app = folder.Path() / "ipdns-lookup";
    std::filesystem::copy_file(AppBinary(), app);
    if (c.settings) folder.Write("settings.ini", *c.settings);

    AppProcess process(app, c.display);
    ASSERT_TRUE(process.Started());
    if (c.expect == Expect::Starts) {
      const auto status = process.WaitFor(kStartedGrace);
      EXPECT_FALSE(status) << "ended by itself with wait status " << *status << ": "
                           << process.Output();
      continue;
    }
    const auto status = process.WaitFor(kExitDeadline);
    ASSERT_TRUE(status) << "still running after " << kExitDeadline.count() << " s";
    if (c.expect == Expect::EndsAtOnce) {
      ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << ": " << process.Output();
      EXPECT_EQ(WEXITSTATUS(*status), 0);
      EXPECT_EQ(process.Output(), "");
    } else {
      EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << process.Output();
    }
  }
}

}  // namespace
