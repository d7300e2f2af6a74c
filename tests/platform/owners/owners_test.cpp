/*
 * Tests Owners, which opens a location database file and finds the owner of an address, against
 * databases written by WriteLocationDb. Lookups must pick the most specific network and name
 * special-purpose addresses without consulting the database. The creation time and its staleness
 * must be reported. Each way a path can fail to be a sound database must become a single-line
 * OwnersProblem. Further tests cover how the database path is chosen and how OwnerText joins an
 * owner's fields.
 */
#include "platform/owners/owners.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/owners/location_db_maker.h"

namespace platform {
namespace {

using owners_tests::SampleDb;
using owners_tests::TempFile;
using owners_tests::WriteLocationDb;
using namespace std::chrono_literals;

// Writes SampleDb into the file and opens it; a write or open problem is reported through gtest.
Owners OpenSample(const TempFile& file) {
  const auto problem = WriteLocationDb(SampleDb(), file);
  EXPECT_FALSE(problem) << *problem;
  auto opened = Owners::Open(file.path());
  if (auto* bad = std::get_if<OwnersProblem>(&opened)) {
    ADD_FAILURE() << bad->Describe();
  }
  return std::move(std::get<Owners>(opened));
}

// Each row: an address, and what Find gives as text, with the network ("" for none); a
// missing owner is "(none)".
TEST(Owners, FindsTheMostSpecificNetworkAndNamesSpecialAddressesWithoutTheDatabase) {
  TempFile file;
  const Owners owners = OpenSample(file);
  struct Row {
    const char* address;
    const char* text;
    const char* network;
  };
  const Row rows[] = {
      {"5.1.9.9", "AS64500 Example Org (US)", "5.1.0.0/16"},
      {"5.1.2.3", "AS64501 (DE)", "5.1.2.0/24"},
      {"5.3.0.1", "5.3.0.0/16 (FR)", "5.3.0.0/16"},
      {"2a05:1::9", "AS64500 Example Org (US)", "2a05:1::/32"},
      {"2a05:2:ffff::1", "AS64501", "2a05:2::/32"},
      {"5.4.0.1", "(none)", ""},
      {"2a05:3::1", "(none)", ""},
      // The database covers these too, but a special-purpose address is never looked up.
      {"10.9.9.9", "private", ""},
      {"198.18.1.1", "benchmarking", ""},
      {"fd00::1", "unique-local", ""},
  };
  // A missing owner compares as "(none)" with an empty network. For a special-purpose address, the
  // word alone is the text and the network stays empty.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const auto owner = owners.Find(*ParseIpAddress(row.address));
    EXPECT_EQ(owner ? OwnerText(*owner) : "(none)", row.text);
    EXPECT_EQ(owner ? owner->network : "", row.network);
  }
  // AS 64501 was written with an empty name, which must come back as no name at all, not as an
  // empty one.
  const auto unnamed = owners.Find(*ParseIpAddress("5.1.2.3"));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->asn, 64501u);
  EXPECT_FALSE(unnamed->asName);
  EXPECT_EQ(owners.vendor(), "ipdns tests");
}

TEST(Owners, SaysWhenTheDatabaseWasMadeAndWhetherThatIsOverAYearAgo) {
  TempFile file;
  auto contents = SampleDb();
  // WriteLocationDb patches this time into the header after writing, and created() must read it
  // back to the second.
  contents.createdAt = 1667001600;  // 2022-10-29T00:00:00Z
  ASSERT_FALSE(WriteLocationDb(contents, file));
  auto opened = Owners::Open(file.path());
  ASSERT_TRUE(std::holds_alternative<Owners>(opened)) << std::get<OwnersProblem>(opened).Describe();
  const auto created = std::get<Owners>(opened).created();
  EXPECT_EQ(DayText(created), "2022-10-29");
  // 365 days later is still fresh and 366 is stale, so "over a year" means more than 365 days. A
  // check time before creation, as a clock running behind would give, is not stale.
  EXPECT_FALSE(IsStale(created, created + std::chrono::days(365)));
  EXPECT_TRUE(IsStale(created, created + std::chrono::days(366)));
  EXPECT_FALSE(IsStale(created, created - 1h));
}

// Each row: what stands at the path, and the line that says so.
TEST(Owners, AFileThatIsNoSoundDatabaseIsOneLineAndNoOwners) {
  TempFile sound;
  ASSERT_FALSE(WriteLocationDb(SampleDb(), sound));
  const std::string whole = sound.Read();
  // A sound file over 4300 bytes is needed so that a cut at 2000 falls inside the header and a cut
  // at 4300 falls after it.
  ASSERT_GT(whole.size(), 4300u);
  std::string loopingTree = whole;

  struct Row {
    const char* name;
    std::string content;
    const char* line;
  };
  // Each kind of damage has its own message. The last row keeps every byte but the first 8, so
  // only the version the check reads differs.
  const Row rows[] = {
      {"empty", "", "is damaged: too short for a location database"},
      {"magic only", whole.substr(0, 8), "is damaged: truncated header"},
      {"cut in the header", whole.substr(0, 2000), "is damaged: truncated header"},
      {"cut after the header", whole.substr(0, 4300), "beyond the end"},
      {"cut before the last byte", whole.substr(0, whole.size() - 1), "beyond the end"},
      {"garbage", std::string(5000, '\x5a'), "is damaged: not a location database"},
      {"another version", std::string("LOCDBXX\x02", 8) + whole.substr(8),
       "is damaged: format version 2 is not known"},
  };
  // Each row gets a fresh TempFile, so the line must start with "location database" followed by
  // that row's own path, and must hold no newline.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFile file;
    file.Write(row.content);
    const auto opened = Owners::Open(file.path());
    ASSERT_TRUE(std::holds_alternative<OwnersProblem>(opened));
    const std::string line = std::get<OwnersProblem>(opened).Describe();
    EXPECT_NE(line.find(row.line), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.rfind("location database " + file.path(), 0), 0u) << line;
  }
}

TEST(Owners, AMissingDatabaseNamesThePackageOnlyForTheSystemsPath) {
  // Only a Missing problem for the system path adds the package hint. A missing file at any other
  // path, as Open shows below, gives just the path and the system's error text.
  const OwnersProblem system{OwnersProblem::Kind::Missing, std::string(kSystemLocationDatabase),
                             "No such file or directory"};
  EXPECT_EQ(system.Describe(),
            "no location database at /usr/share/libloc-location/location.db: install the "
            "package libloc-database for the owners of addresses");
  const auto given = Owners::Open("/nonexistent/location.db");
  ASSERT_TRUE(std::holds_alternative<OwnersProblem>(given));
  EXPECT_EQ(std::get<OwnersProblem>(given).Describe(),
            "location database /nonexistent/location.db: No such file or directory");
}

// A directory or a FIFO in the database's place: refused at once, never waited on.
TEST(Owners, SomethingOtherThanAFileIsRefusedAtOnce) {
  // TempFile reserves a unique name. The file is removed so that mkfifo can create a FIFO under
  // that name, and the TempFile's destructor removes the FIFO at the end. Opening a FIFO for
  // reading blocks until a writer appears, so Open must refuse it by type before opening.
  TempFile fifo;
  std::remove(fifo.path().c_str());
  ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
  for (const std::string& path : {std::string("/tmp"), fifo.path()}) {
    SCOPED_TRACE(path);
    const auto opened = Owners::Open(path);
    ASSERT_TRUE(std::holds_alternative<OwnersProblem>(opened));
    EXPECT_EQ(std::get<OwnersProblem>(opened).Describe(),
              "location database " + path + ": not a regular file");
  }
}

// The variable is unset at both ends so no other test sees it. A given path wins over the
// variable, and the variable wins over the system path.
TEST(Owners, ThePathIsTheOneGivenElseTheVariablesElseTheSystems) {
  ::unsetenv(kLocationDatabaseVariable);
  EXPECT_EQ(LocationDatabasePath(), kSystemLocationDatabase);
  ::setenv(kLocationDatabaseVariable, "/tmp/other.db", 1);
  EXPECT_EQ(LocationDatabasePath(), "/tmp/other.db");
  EXPECT_EQ(LocationDatabasePath("/tmp/given.db"), "/tmp/given.db");
  ::unsetenv(kLocationDatabaseVariable);
}

// The database that Debian installs, when it is here: sound to our check, and a well-known
// public address has its AS.
TEST(Owners, TheSystemsDatabaseIsSoundAndNamesAPublicNetwork) {
  auto opened = Owners::Open(std::string(kSystemLocationDatabase));
  if (auto* problem = std::get_if<OwnersProblem>(&opened)) {
    // Only a missing file skips the test; any other problem with the installed database fails it.
    if (problem->kind == OwnersProblem::Kind::Missing) GTEST_SKIP() << problem->Describe();
    FAIL() << problem->Describe();
  }
  const auto owner = std::get<Owners>(opened).Find(*ParseIpAddress("8.8.8.8"));
  ASSERT_TRUE(owner);
  // This rests on the installed data, which places the address in that AS and /24.
  EXPECT_EQ(owner->asn, 15169u);
  EXPECT_EQ(owner->network, "8.8.8.0/24");
}

TEST(OwnerText, JoinsWhatIsKnown) {
  struct Row {
    Owner owner;
    const char* text;
  };
  // Fields in order: special word, network, ASN, AS name, country. With an ASN, "AS" plus the
  // number and any name replace the network. The network shows only without an ASN. A country
  // follows in parentheses. A special word stands alone.
  const Row rows[] = {
      {{"", "5.1.0.0/16", 15169, "Example Org", "US"}, "AS15169 Example Org (US)"},
      {{"", "5.1.0.0/16", 15169, std::nullopt, "US"}, "AS15169 (US)"},
      {{"", "5.1.0.0/16", 15169, "Example Org", std::nullopt}, "AS15169 Example Org"},
      {{"", "5.1.0.0/16", std::nullopt, std::nullopt, "US"}, "5.1.0.0/16 (US)"},
      {{"", "5.1.0.0/16", std::nullopt, std::nullopt, std::nullopt}, "5.1.0.0/16"},
      {{"shared (CGNAT)", "", std::nullopt, std::nullopt, std::nullopt}, "shared (CGNAT)"},
  };
  for (const Row& row : rows) EXPECT_EQ(OwnerText(row.owner), row.text);
}

}  // namespace
}  // namespace platform
