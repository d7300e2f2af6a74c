// `ipdns owner`: who holds an address, from a location database of the test's own; special
// addresses named without one; a database that cannot be read said in one line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlab/command.h"
#include "platform/owners/location_db_maker.h"

namespace {

using netlab::Command;
using owners_tests::TempFile;

// IPDNS_BINARY comes from outside this file; every run in these tests starts that binary.
constexpr const char* kIpdns = IPDNS_BINARY;

TEST(IpdnsOwnerCommandTest, PrintsTheOwnerAndTheNetworkOrSaysWhyNot) {
  TempFile sample;
  // WriteLocationDb returns a value that is false on success, so a failed write stops the test
  // before any row runs.
  ASSERT_FALSE(owners_tests::WriteLocationDb(owners_tests::SampleDb(), sample));
  TempFile damaged;
  // A copy cut to its first 5000 bytes, which the "a truncated database" row expects to be
  // reported as an AS list beyond the end.
  damaged.Write(sample.Read().substr(0, 5000));
  TempFile garbage;
  // 9000 identical bytes, which the "garbage" row expects to be refused as not a location database
  // at all.
  garbage.Write(std::string(9000, '\x01'));

  struct Row {
    const char* name;
    std::string database;  // empty: none given, a path that holds nothing
    const char* address;
    int status;
    std::string out;
    std::string err;
  };
  // One missing path serves two rows: a special address is still named without a database, while
  // an ordinary one fails with the file's error.
  const std::string missing = "/nonexistent/location.db";
  const Row rows[] = {
      {"a network with a named AS", sample.path(), "5.1.7.7", 0,
       "AS64500 Example Org (US)\t5.1.0.0/16\n", ""},
      {"an AS without a name", sample.path(), "5.1.2.1", 0, "AS64501 (DE)\t5.1.2.0/24\n", ""},
      {"a network without AS", sample.path(), "5.3.1.1", 0, "5.3.0.0/16 (FR)\t5.3.0.0/16\n", ""},
      {"IPv6", sample.path(), "2a05:2::1", 0, "AS64501\t2a05:2::/32\n", ""},
      {"not covered", sample.path(), "5.9.9.9", 2, "",
       "ipdns: 5.9.9.9 is not in the location database\n"},
      {"special, the database covering it", sample.path(), "10.0.0.1", 0, "private\n", ""},
      {"special, without a database", missing, "100.64.1.1", 0, "shared (CGNAT)\n", ""},
      {"no database", missing, "5.1.7.7", 2, "",
       "ipdns: location database " + missing + ": No such file or directory\n"},
      {"a truncated database", damaged.path(), "5.1.7.7", 2, "",
       "ipdns: location database " + damaged.path() +
           " is damaged: AS list beyond the end\n"},
      {"garbage", garbage.path(), "5.1.7.7", 2, "",
       "ipdns: location database " + garbage.path() + " is damaged: not a location database\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = netlab::RunCommand(
        Command({kIpdns, "owner", "--location-db", row.database, row.address}));
    // Describe only adds details when the exit status does not match.
    EXPECT_EQ(run.exitCode, row.status) << run.Describe();
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
}

// The database's facts, and a warning when it is over a year old; the variable names the
// database when no option does.
TEST(IpdnsOwnerCommandTest, LocationDbInfoSaysWhenTheDatabaseWasMade) {
  TempFile old;
  auto contents = owners_tests::SampleDb();
  // Setting an old creation time makes the info command add its age warning.
  contents.createdAt = 1667001600;  // 2022-10-29
  ASSERT_FALSE(owners_tests::WriteLocationDb(contents, old));
  // No --location-db option is given here, so IPDNS_LOCATION_DB names the database.
  const auto run = netlab::RunCommand(
      Command({kIpdns, "owner", "--location-db-info"}).WithEnv("IPDNS_LOCATION_DB", old.path()));
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.out, "location database: " + old.path() +
                         "\nmade: 2022-10-29\nvendor: ipdns tests\n");
  EXPECT_EQ(run.err, "ipdns: the location database " + old.path() +
                         " was made on 2022-10-29, over a year ago: owners may have changed "
                         "since\n");

  TempFile fresh;
  ASSERT_FALSE(owners_tests::WriteLocationDb(owners_tests::SampleDb(), fresh));
  // The option wins over the variable: the old database is still in the environment, but the
  // answer comes from the fresh one, and err stays empty with no age warning.
  const auto today =
      netlab::RunCommand(Command({kIpdns, "owner", "--location-db", fresh.path(), "5.1.0.1"})
                             .WithEnv("IPDNS_LOCATION_DB", old.path()));
  EXPECT_EQ(today.out, "AS64500 Example Org (US)\t5.1.0.0/16\n");
  EXPECT_EQ(today.err, "");
}

}  // namespace
