// `ipdns trace --owners` on simulated paths whose routers answer from public addresses made up
// inside the path's namespace: each hop's owner from a location database of the test's own
// (or the system's), in the hop lines, the rounds table and both JSON forms; and a run with
// owners sends and opens nothing that a run without them does not.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/schema_check.h"
#include "netlab/command.h"
#include "netlab/runner.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"
#include "platform/owners/location_db_maker.h"
#include "platform/owners/owners.h"

namespace netsim {
namespace {

using json_tests::MatchesSchema;
using nlohmann::json;
using platform::AddressFamily;

constexpr auto kRunTimeout = std::chrono::seconds(60);

// The routers' sources, and what --owners says of them and of the destination, per family:
// an AS with a name, an AS without one, an address the database does not cover.
struct Hops {
  std::vector<std::string> sources;
  std::vector<std::string> owners;  // of the routers, then the destination; "" for none
};

Hops HopsOf(AddressFamily family) {
  if (family == AddressFamily::Ipv4) {
    return {{"5.1.0.1", "5.1.2.1", "5.9.0.1"},
            {"AS64500 Example Org (US)", "AS64501 (DE)", "", "benchmarking"}};
  }
  return {{"2a05:1::1", "2a05:2::1", "2a05:9::1"},
          {"AS64500 Example Org (US)", "AS64501", "", "benchmarking"}};
}

class OwnersOnPath : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
    ASSERT_FALSE(owners_tests::WriteLocationDb(owners_tests::SampleDb(), database_));
  }

  std::unique_ptr<SimulatedPath> Path(const std::vector<std::string>& sources) {
    PathSpec shape{"5,5,5"};
    shape.family = GetParam();
    for (const auto& source : sources) {
      shape.routerFrom += (shape.routerFrom.empty() ? "" : ",") + source;
    }
    return StartedPath(shape);
  }
  std::string Destination() const { return AddressText(SimulatedPath::Destination(GetParam())); }

  netlab::CommandResult Trace(const SimulatedPath& path, std::vector<std::string> options) {
    std::vector<std::string> argv = {IPDNS_BINARY, "trace"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Destination());
    return netlab::RunCommand(netlab::Command(argv).In(path.name()), kRunTimeout);
  }
  std::vector<std::string> WithOwners(std::vector<std::string> options) const {
    options.insert(options.begin(), {"--owners", "--location-db", database_.path()});
    return options;
  }

  owners_tests::TempFile database_;
};

// The hop lines end with the owner after a tab, or as they always did; the rest of the
// display is the same as without --owners, and so are the probes the path saw.
TEST_P(OwnersOnPath, HopLinesEndWithTheirOwnerAndTheProbesStayTheSame) {
  const Hops hops = HopsOf(GetParam());
  const auto path = Path(hops.sources);
  ASSERT_TRUE(path);
  const auto probes = [&path] {
    const auto log = path->ReadLog();
    return std::count_if(log.begin(), log.end(), [](const LogLine& l) { return l.event == "probe"; });
  };
  // One TTL at a time: the probes of a run are those of its hops, nothing launched past the
  // destination.
  const auto plain = Trace(*path, {"--window", "1"});
  const auto probesPlain = probes();
  const auto owned = Trace(*path, WithOwners({"--window", "1"}));
  const auto probesOwned = probes() - probesPlain;
  EXPECT_EQ(plain.exitCode, 0) << plain.Describe();
  EXPECT_EQ(owned.exitCode, 0) << owned.Describe();
  EXPECT_EQ(owned.err, "");
  EXPECT_EQ(probesPlain, 4);
  EXPECT_EQ(probesOwned, probesPlain);

  std::string expected = "Tracing Route to " + Destination() + ":\n\n";
  std::string expectedPlain = expected;
  for (std::size_t k = 0; k < hops.owners.size(); ++k) {
    const std::string address = k < hops.sources.size() ? hops.sources[k] : Destination();
    const std::string line = "Hop #\t" + std::to_string(k + 1) + "\tTIME\t" + address;
    expected += line + (hops.owners[k].empty() ? "" : "\t" + hops.owners[k]) + "\n";
    expectedPlain += line + "\n";
  }
  expected += "\nTrace Route Complete\n";
  expectedPlain += "\nTrace Route Complete\n";
  EXPECT_EQ(WithoutTimes(owned.out), expected);
  EXPECT_EQ(WithoutTimes(plain.out), expectedPlain);
}

// Both JSON forms carry "owner" on every address, valid against the schemas: the network's
// fields, null for a name the AS lacks, null for an address the database does not cover.
TEST_P(OwnersOnPath, JsonFormsCarryTheOwnerOfEveryAddress) {
  const Hops hops = HopsOf(GetParam());
  const bool ipv4 = GetParam() == AddressFamily::Ipv4;
  const json named = {{"network", ipv4 ? "5.1.0.0/16" : "2a05:1::/32"},
                      {"asn", 64500},
                      {"as_name", "Example Org"},
                      {"country", "US"}};
  const json unnamed = {{"network", ipv4 ? "5.1.2.0/24" : "2a05:2::/32"},
                        {"asn", 64501},
                        {"as_name", nullptr},
                        {"country", ipv4 ? json("DE") : json(nullptr)}};
  const json expected = json::array({named, unnamed, nullptr, {{"special", "benchmarking"}}});
  const auto path = Path(hops.sources);
  ASSERT_TRUE(path);
  for (const char* form : {"--json", "--json-lines"}) {
    SCOPED_TRACE(form);
    const auto run = Trace(*path, WithOwners({form}));
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    std::vector<json> objects;
    if (std::string(form) == "--json") {
      ASSERT_TRUE(MatchesSchema("trace", run.out));
      objects.push_back(json::parse(run.out));
    } else {
      ASSERT_TRUE(MatchesSchema("events", run.out));
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
    }
    json owners = json::array();
    for (const json& object : objects) {
      if (object.contains("destination")) {
        EXPECT_EQ(object["destination"]["owner"], expected.back());
      }
      const json hopList = object.contains("hops") ? object["hops"] : json::array({object});
      for (const json& hop : hopList) {
        if (hop.contains("replies")) owners.push_back(hop["replies"].at(0)["owner"]);
      }
    }
    EXPECT_EQ(owners, expected);
  }
  // Without --owners, no "owner" anywhere.
  const auto plain = Trace(*path, {"--json"});
  EXPECT_EQ(plain.out.find("\"owner\""), std::string::npos);
}

// The rounds table gains an Owner column: each node's owner at the end of its row.
TEST_P(OwnersOnPath, TheRoundsTableHasAnOwnerColumn) {
  const Hops hops = HopsOf(GetParam());
  const auto path = Path(hops.sources);
  ASSERT_TRUE(path);
  const auto run = Trace(*path, WithOwners({"--rounds", "2", "--interval", "0.2"}));
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  const auto table = run.out.find("\nHop  Address");
  ASSERT_NE(table, std::string::npos) << run.out;
  std::istringstream lines(run.out.substr(table + 1));
  std::string heading;
  std::getline(lines, heading);
  EXPECT_TRUE(heading.ends_with("  StDev  Owner")) << heading;
  const std::size_t ownerColumn = heading.size() - std::string("Owner").size();
  for (std::size_t k = 0; k < hops.owners.size(); ++k) {
    std::string row;
    std::getline(lines, row);
    SCOPED_TRACE(row);
    if (hops.owners[k].empty()) {
      EXPECT_LT(row.size(), ownerColumn);
    } else {
      EXPECT_EQ(row.substr(std::min(ownerColumn, row.size())), hops.owners[k]);
    }
  }
}

// The sockets each run opened, in order, as strace saw the socket() calls: a run with owners
// reads a file and opens no socket that a run without them does not, so it can neither ask a
// name service nor send anything more.
TEST_P(OwnersOnPath, OwnersOpenNoSocket) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  const auto path = Path(HopsOf(GetParam()).sources);
  ASSERT_TRUE(path);
  const auto sockets = [&](std::vector<std::string> options) {
    owners_tests::TempFile calls;
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-e", "trace=socket,socketpair",
                                     "-o", calls.path(), IPDNS_BINARY, "trace"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Destination());
    // LeakSanitizer cannot work under ptrace and would end the run: the leak check is the other
    // tests' business.
    const auto run = netlab::RunCommand(
        netlab::Command(argv).In(path->name()).WithEnv("ASAN_OPTIONS", "detect_leaks=0"),
        kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    std::vector<std::string> seen;
    std::istringstream lines(calls.Read());
    for (std::string line; std::getline(lines, line);) {
      // "PID socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP) = 3": the call without PID and result.
      const auto call = line.find("socket");
      if (call != std::string::npos) seen.push_back(line.substr(call, line.rfind(" = ") - call));
    }
    return seen;
  };
  const auto plain = sockets({});
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(sockets(WithOwners({})), plain);
}

INSTANTIATE_TEST_SUITE_P(Families, OwnersOnPath, netlab::BothFamilies(), netlab::FamilyRowName);

// The system's database (package libloc-database) names the AS of well-known public resolvers'
// addresses, here answering as routers inside the path: nothing is sent to them.
TEST(OwnersOnPathFromTheSystem, NamesTheAsOfPublicRouters) {
  if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  if (::access(std::string(platform::kSystemLocationDatabase).c_str(), R_OK) != 0) {
    GTEST_SKIP() << "needs the package libloc-database";
  }
  struct Row {
    AddressFamily family;
    const char* sources;
    std::vector<std::string> ases;
  };
  const Row rows[] = {
      {AddressFamily::Ipv4, "8.8.8.8,1.1.1.1", {"AS15169 ", "AS13335 "}},
      {AddressFamily::Ipv6, "2001:4860:4860::8888,2606:4700:4700::1111", {"AS15169 ", "AS13335 "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sources);
    PathSpec shape{"5,5"};
    shape.family = row.family;
    shape.routerFrom = row.sources;
    const auto path = StartedPath(shape);
    ASSERT_TRUE(path);
    const auto run = netlab::RunCommand(
        netlab::Command({IPDNS_BINARY, "trace", "--owners",
                         AddressText(SimulatedPath::Destination(row.family))})
            .In(path->name())
            .WithEnv(platform::kLocationDatabaseVariable, std::nullopt),
        kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    std::istringstream lines(run.out);
    std::vector<std::string> owners;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Hop #\t")) owners.push_back(line.substr(line.rfind('\t') + 1));
    }
    ASSERT_EQ(owners.size(), 3u) << run.out;
    for (std::size_t k = 0; k < row.ases.size(); ++k) {
      EXPECT_TRUE(owners[k].starts_with(row.ases[k])) << owners[k];
    }
    EXPECT_EQ(owners[2], "benchmarking");
  }
}

}  // namespace
}  // namespace netsim
