/*
 * Checks that ReadIniValue returns one trimmed value, or empty text, for a table of INI texts,
 * each written into a fresh temporary folder. It also checks that SettingsPath joins the file name
 * onto a folder and that IsSwitchedOff compares the switch text exactly. Each case carries its own
 * section and key beside the file, so one reader is tried on missing, misplaced, commented and
 * overlong entries.
 */
#include "settings/rwini1.h"

#include <gtest/gtest.h>

#include <optional>

#include "settings/settings_switch.h"
#include "settings/temp_folder.h"

namespace {

struct IniCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no file at all
  const char* section;
  const char* key;
  std::string expected;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(ReadIniValue, ReadsOneValueOrEmptyText) {
  // 250 'a', the 25 letters b to z and 25 'z' make 300; the first 254 are the 250 'a' and then
  // bcde, which shows exactly where the cut falls.
  const std::string longValue = Repeat('a', 250) + "bcdefghijklmnopqrstuvwxyz" + Repeat('z', 25);
  ASSERT_EQ(longValue.size(), 300u);
  const IniCase cases[] = {
      {"value of the key", "[Velmaron]\nstatus=Off\n", "Velmaron", "status", "Off"},
      {"value kept as written", "[Velmaron]\nstatus=off\n", "Velmaron", "status", "off"},
      {"names matched without regard to case", "[VELMARON]\nStatus=Off\n", "Velmaron",
       "status", "Off"},
      {"blanks around names and value trimmed", "[Velmaron]\n  status  =   Off  \n",
       "Velmaron", "status", "Off"},
      {"key of another section", "[Other]\nstatus=Off\n[Velmaron]\nmode=1\n", "Velmaron",
       "status", ""},
      {"comment line", "[Velmaron]\n;status=Off\n", "Velmaron", "status", ""},
      {"comment after the value", "[Velmaron]\nstatus=Off ; switched off by hand\n",
       "Velmaron", "status", "Off"},
      {"long comment line stays a comment",
       "[Velmaron]\n;" + Repeat('-', 300) + "status=Off\n", "Velmaron", "status", ""},
      {"no section", "status=Off\n", "Velmaron", "status", ""},
      {"no file", std::nullopt, "Velmaron", "status", ""},
      {"254 characters come back whole", "[S]\nk=" + Repeat('x', 254) + "\n", "S", "k",
       Repeat('x', 254)},
      {"300 characters cut to 254", "[S]\nk=" + longValue + "\n", "S", "k",
       longValue.substr(0, 254)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_files::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // With no file text the path is made but never written, so the reader meets a missing file.
    const std::string path = c.file ? folder.Write("settings.ini", *c.file)
                                    : (folder.Path() / "settings.ini").string();
    EXPECT_EQ(settings::ReadIniValue(c.section, c.key, path), c.expected);
  }
}

TEST(ReadIniValue, FolderInPlaceOfTheFileReadsAsMissing) {
  testing_files::TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "settings.ini");
  EXPECT_EQ(settings::ReadIniValue("Velmaron", "status", folder.Path() / "settings.ini"), "");
}

TEST(SettingsSwitch, PathAlwaysAddsTheSeparator) {
  EXPECT_EQ(settings::SettingsPath("/opt/suite"), "/opt/suite/settings.ini");
  // A root folder still gets its own separator, which gives a doubled slash.
  EXPECT_EQ(settings::SettingsPath("/"), "//settings.ini");
}

TEST(SettingsSwitch, OnlyExactOffSwitchesOff) {
  const struct {
    const char* status;
    bool off;
  } cases[] = {{"Off", true}, {"off", false}, {"OFF", false}, {"Off ", false},
               {"", false},   {"On", false}};
  // Only the exact text Off counts: a change of case, a trailing blank or another word all leave
  // the tool on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(settings::IsSwitchedOff(c.status), c.off);
  }
}

}  // namespace
