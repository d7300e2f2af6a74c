// The settings switch as the app applies it at start-up: a copy of the real app in a folder
// of its own, with or without a settings.ini beside it, with or without a display.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "netlab/command.h"
#include "settings/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Far longer than a switched-off start-up takes; only a failure waits this long.
constexpr auto kExitDeadline = 20s;
// How long a started app must stay up to count as started: it shows its window and waits.
constexpr auto kStartedGrace = 1500ms;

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

}  // namespace
