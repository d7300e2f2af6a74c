// The settings switch as the app applies it at start-up: a copy of the real app in a folder
// of its own, with or without a settings.ini beside it, with or without a display, and in a
// root of its own where it cannot find its folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "netlab/command.h"
#include "netlab/forked_call.h"
#include "settings/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Far longer than a switched-off start-up takes; only a failure waits this long.
constexpr auto kExitDeadline = 20s;
// How long a started app must stay up to count as started: it shows its window and waits.
constexpr auto kStartedGrace = 1500ms;
constexpr auto kReapPollInterval = 20ms;

std::filesystem::path AppBinary() { return IPDNS_LOOKUP_APP; }

// Where the app may show its window: Qt's offscreen platform, or nowhere, as in a session
// over ssh without X forwarding.
enum class Display { Offscreen, None };

// What a display is found by; none of them is passed on to an app without one.
constexpr const char* kDisplayVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

netlab::Command AppCommand(const std::filesystem::path& app, Display display) {
  netlab::Command command({app.string()});
  for (const char* name : kDisplayVariables) command.WithEnv(name, std::nullopt);
  if (display == Display::Offscreen) command.WithEnv("QT_QPA_PLATFORM", "offscreen");
  return command;
}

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

    netlab::ChildProcess process(AppCommand(app, c.display));
    if (c.expect == Expect::Starts) {
      const auto ended = process.Finish(kStartedGrace);
      EXPECT_TRUE(ended.timedOut) << "ended by itself: " << ended.Describe();
      continue;
    }
    const auto ended = process.Finish(kExitDeadline);
    ASSERT_FALSE(ended.timedOut) << "still running after " << kExitDeadline.count() << " s";
    if (c.expect == Expect::EndsAtOnce) {
      EXPECT_EQ(ended.exitCode, 0) << ended.Describe();
      EXPECT_EQ(ended.out + ended.err, "") << ended.Describe();
    } else {
      EXPECT_NE(ended.exitCode, 0) << ended.Describe();
    }
  }
}

// Where a root of its own shows the app's settings.ini, and whether /proc is there.
struct OwnRootCase {
  const char* name;
  bool withProc;         // without it the app cannot find its folder
  const char* settings;  // path of the switched-off settings.ini within the root
  const char* expected;
};

std::string Failed(const char* call, const std::string& what) {
  return std::string(call) + " " + what + ": " + std::strerror(errno);
}

// Builds a root in `scratch` out of the machine's folders (bound, /tmp fresh), with /proc only
// where the case says, the app at /tmp/app/ipdns-lookup and a switched-off settings.ini where
// the case puts it; enters it in a mount namespace of its own and starts the app there. Returns
// "running" when the app is still up after the grace time, else how it ended, or what failed.
// Runs in a forked child: the mounts and the new root are the child's alone.
std::string RunInOwnRoot(const std::filesystem::path& scratch, const OwnRootCase& c) {
  namespace fs = std::filesystem;
  if (::unshare(CLONE_NEWNS) != 0) return Failed("unshare", "CLONE_NEWNS");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Failed("mount", "/ private");
  }
  const fs::path root = scratch / "root";
  fs::create_directory(root);
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    return Failed("mount", root.string());
  }
  for (const auto& entry : fs::directory_iterator("/")) {
    const fs::path name = entry.path().filename();
    const fs::path target = root / name;
    if (entry.is_symlink()) {
      fs::create_directory_symlink(fs::read_symlink(entry.path()), target);
    } else if (entry.is_directory() && name != "proc") {
      fs::create_directory(target);
      const bool fresh = name == "tmp";
      if (::mount(fresh ? "tmpfs" : entry.path().c_str(), target.c_str(), fresh ? "tmpfs" : nullptr,
                  fresh ? 0 : MS_BIND | MS_REC, nullptr) != 0) {
        return Failed("mount", target.string());
      }
    }
  }
  if (c.withProc) {
    fs::create_directory(root / "proc");
    if (::mount("proc", (root / "proc").c_str(), "proc", 0, nullptr) != 0) {
      return Failed("mount", "proc");
    }
  }
  // In the root's own /tmp, so that nothing is written to the machine's folders.
  fs::create_directory(root / "tmp" / "app");
  fs::copy_file(AppBinary(), root / "tmp" / "app" / "ipdns-lookup");
  std::ofstream(root / fs::path(c.settings).relative_path()) << "[Velmaron]\nstatus=Off\n";
  if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) return Failed("chroot", root.string());

  char app[] = "/tmp/app/ipdns-lookup";
  char* argv[] = {app, nullptr};
  char offscreen[] = "QT_QPA_PLATFORM=offscreen";
  char* envp[] = {offscreen, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, app, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::string("posix_spawn: ") + std::strerror(spawned);

  const auto deadline = std::chrono::steady_clock::now() + kStartedGrace;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                               : "ended by signal " + std::to_string(WTERMSIG(status));
    }
    std::this_thread::sleep_for(kReapPollInterval);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return "running";
}

TEST(StartupSwitch, UnknownFolderSkipsTheSwitch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace and a root";
  ASSERT_TRUE(std::filesystem::exists(AppBinary())) << AppBinary();
  const OwnRootCase cases[] = {
      // The app's folder is /tmp/app, where it finds its settings.ini as it would anywhere.
      {"folder found", true, "/tmp/app/settings.ini", "ended with status 0"},
      // No folder: the file at the root, "" + "/settings.ini", is not the app's and not read.
      {"folder unknown", false, "/settings.ini", "running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_files::TempFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const auto result = netlab::RunForked("", netlab::Identity::Root,
                                          [&] { return RunInOwnRoot(scratch.Path(), c); });
    ASSERT_TRUE(result.completed) << result.problem;
    EXPECT_EQ(result.output, c.expected);
  }
}

}  // namespace
