// The settings switch as the app applies it at start-up: a copy of the real app in a folder
// of its own, with or without a settings.ini beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

enum class Expect { EndsAtOnce, Starts };

struct SwitchCase {
  const char* name;
  std::optional<std::string> settings;  // nothing: no settings.ini beside the app
  Expect expect;
};

TEST(StartupSwitch, RealAppHonoursSettingsBesideIt) {
  ASSERT_TRUE(std::filesystem::exists(AppBinary())) << AppBinary();
  // The app inherits the platform: offscreen, whether a display is there or not.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

    netlab::ChildProcess process(netlab::Command({app.string()}));
    if (c.expect == Expect::EndsAtOnce) {
      const auto ended = process.Finish(kExitDeadline);
      ASSERT_FALSE(ended.timedOut) << "still running after " << kExitDeadline.count() << " s";
      EXPECT_EQ(ended.exitCode, 0) << ended.Describe();
    } else {
      const auto ended = process.Finish(kStartedGrace);
      EXPECT_TRUE(ended.timedOut) << "ended by itself: " << ended.Describe();
    }
  }
}

}  // namespace
