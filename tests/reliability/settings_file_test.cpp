// Whatever lies where settings.ini is expected, the switch reads a value or nothing, promptly:
// the tool starts unless the file plainly says "Off".

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "settings/settings_switch.h"
#include "settings/temp_folder.h"
#include "netlab/forked_call.h"

namespace {

namespace fs = std::filesystem;

// 100 << 20 is 104,857,600 bytes (100 MiB), and the key is written only after that many bytes of
// comment lines.
constexpr std::size_t kHugeFileBytes = 100u << 20;

struct SettingsFileTest : ::testing::Test {
  testing_files::TempFolder folder;
  std::string path() const { return folder.Path() / settings::kSettingsFileName; }
};

TEST_F(SettingsFileTest, BinaryFileGivesNothingUnlessTheKeyStandsInIt) {
  std::string junk;
  // 4096 bytes of mixed values, made the same way on every run so that a failure repeats.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131) & 0xff));
  folder.Write(settings::kSettingsFileName, junk);
  EXPECT_EQ(settings::SettingsStatus(path()), "");

  folder.Write(settings::kSettingsFileName,
               junk + "\n[Velmaron]\nstatus=Off\n" + std::string("\0\xff\n", 3));
  EXPECT_EQ(settings::SettingsStatus(path()), "Off");
}

TEST_F(SettingsFileTest, HugeFileIsReadToTheEnd) {
  {
    std::ofstream out(path(), std::ios::binary);
    // Each comment line is 2 + 1021 + 1 = 1024 bytes, so 102,400 of them reach kHugeFileBytes
    // before the section is appended.
    const std::string line = "; " + std::string(1021, '-') + "\n";
    for (std::size_t written = 0; written < kHugeFileBytes; written += line.size()) out << line;
    out << "[Velmaron]\nstatus=Off\n";
  }
  ASSERT_GE(fs::file_size(path()), kHugeFileBytes);
  EXPECT_EQ(settings::SettingsStatus(path()), "Off");
}

TEST_F(SettingsFileTest, FolderLinkAndFifoInItsPlaceGiveNothingWithoutBlocking) {
  const fs::path elsewhere = folder.Path() / "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Opening a FIFO with no writer for reading blocks, so the last case fails by hanging if the
  // read waits on it.
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(elsewhere / "gone", p); }},
      {"a FIFO nobody writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made; removing a link leaves its target, so elsewhere stays
    // for the next case.
    fs::remove(path());
    c.make(path());
    EXPECT_EQ(settings::SettingsStatus(path()), "");
  }
}

TEST_F(SettingsFileTest, UnreadableFileGivesNothing) {
  folder.Write(settings::kSettingsFileName, "[Velmaron]\nstatus=Off\n");
  ASSERT_EQ(::chmod(path().c_str(), 0), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(settings::SettingsStatus(path()), "");
    return;
  }
  // Root reads any file; ask as an unprivileged user instead.
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  const auto asNobody = netlab::RunForked(
      "", netlab::Identity::Nobody, [&] { return "[" + settings::SettingsStatus(path()) + "]"; });
  ASSERT_TRUE(asNobody.completed) << asNobody.problem;
  EXPECT_EQ(asNobody.output, "[]");
}

}  // namespace
