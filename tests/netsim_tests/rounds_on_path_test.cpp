// `ipdns trace --rounds` on simulated paths (pathsim behind a TUN device), in both families:
// a router that answers only half of its probes, a link that loses 30 %, a per-flow load
// balancer, the time N rounds take and SIGINT between rounds. Every document and line is
// checked against the schemas.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/schema_check.h"
#include "netlab/command.h"
#include "netlab/runner.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"

namespace netsim {
namespace {

using json_tests::MatchesSchema;
using nlohmann::json;
using platform::AddressFamily;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr auto kRunTimeout = std::chrono::seconds(120);
constexpr double kInterval = 0.2;
const std::string kIntervalText = "0.2";
// How long a round's last request may wait for its answer.
constexpr double kProbeTimeoutS = 2.4;
// Room for a busy machine under the sanitizers, on top of what the rounds take.
constexpr double kSlackS = 4.0;

class RoundsOnPath : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }

  std::unique_ptr<SimulatedPath> Path(PathSpec shape) {
    shape.family = GetParam();
    return StartedPath(shape);
  }
  std::string Destination() const { return AddressText(SimulatedPath::Destination(GetParam())); }
  std::string Router(std::size_t hop, std::size_t branch = 0) const {
    return AddressText(SimulatedPath::Router(hop, GetParam(), branch));
  }

  netlab::Command Rounds(const SimulatedPath& path, int rounds,
                         std::vector<std::string> form) const {
    std::vector<std::string> argv = {IPDNS_BINARY, "trace", "--rounds", std::to_string(rounds),
                                     "--interval", kIntervalText};
    argv.insert(argv.end(), form.begin(), form.end());
    argv.push_back(Destination());
    return netlab::Command(std::move(argv)).In(path.name());
  }

  // The document of `rounds` rounds, checked against the schema; null when it is not valid.
  // `took`, when given, is how long ipdns ran.
  json Document(const SimulatedPath& path, int rounds, Seconds* took = nullptr) const {
    const auto start = Clock::now();
    const auto run = netlab::RunCommand(Rounds(path, rounds, {"--json"}), kRunTimeout);
    if (took) *took = Clock::now() - start;
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    const auto valid = MatchesSchema("trace", run.out);
    EXPECT_TRUE(valid);
    if (!valid) return nullptr;
    const json document = json::parse(run.out);
    EXPECT_EQ(document["rounds"]["requested"], rounds);
    EXPECT_EQ(document["rounds"]["done"], rounds);
    return document;
  }

  // The notes under the report's table: the lines after its last row.
  std::vector<std::string> Notes(const SimulatedPath& path, int rounds) const {
    const auto run = netlab::RunCommand(Rounds(path, rounds, {}), kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    const auto table = run.out.find("\nHop  Address");
    EXPECT_NE(table, std::string::npos) << run.out;
    std::vector<std::string> notes;
    std::size_t start = table == std::string::npos ? run.out.size() : table + 1;
    for (auto end = run.out.find('\n', start); end != std::string::npos;
         start = end + 1, end = run.out.find('\n', start)) {
      const std::string line = run.out.substr(start, end - start);
      // Rows start with the TTL, right-aligned, or are an address's own line under it.
      if (!line.empty() && line[0] != ' ' && !line.starts_with("Hop  ")) notes.push_back(line);
    }
    return notes;
  }
};

double LossPct(const json& hop) { return hop["stats"]["loss_pct"].get<double>(); }

std::string Describe(const json& hops) {
  std::string text;
  for (const auto& hop : hops) {
    text += "TTL " + std::to_string(hop["ttl"].get<int>()) + ": " + hop["stats"].dump() +
            " limited=" + hop["answers_limited"].dump() + " from_here=" +
            hop["loss_from_here"].dump() + "\n";
  }
  return text;
}

// Hop 2 answers every second probe whose TTL runs out there and forwards all the others:
// its loss is its own, the path's is none.
TEST_P(RoundsOnPath, ARouterThatAnswersHalfItsProbesIsMarkedAndThePathLosesNothing) {
  constexpr int kRounds = 30;
  const auto path = Path({"5,5|silent/cycle,5,5", "5"});
  ASSERT_TRUE(path);
  const json document = Document(*path, kRounds);
  ASSERT_FALSE(document.is_null());
  const json& hops = document["hops"];
  ASSERT_EQ(hops.size(), 5u) << Describe(hops);
  SCOPED_TRACE(Describe(hops));
  for (std::size_t k = 0; k < hops.size(); ++k) {
    EXPECT_EQ(hops[k]["stats"]["sent"], kRounds);
    EXPECT_EQ(hops[k]["answers_limited"], k == 1) << "TTL " << k + 1;
    EXPECT_EQ(hops[k]["loss_from_here"], false) << "TTL " << k + 1;
    if (k != 1) {
      EXPECT_EQ(LossPct(hops[k]), 0.0) << "TTL " << k + 1;
    }
  }
  // One probe a round, every second one answered.
  EXPECT_EQ(LossPct(hops[1]), 50.0);
  EXPECT_EQ(hops[4]["replies"][0]["address"], Destination());

  EXPECT_EQ(Notes(*path, kRounds),
            std::vector<std::string>{"hop 2: answers limited (later hops lose nothing)"});
}

// The link after router 2 drops 30 % of what it carries: every hop beyond it and the
// destination lose about that much, and the loss is said to start at hop 3.
TEST_P(RoundsOnPath, ALossyLinkShowsWhereTheLossStarts) {
  constexpr int kRounds = 50;
  // 50 rounds at 30 %: a standard deviation of 6.5 points; these bounds are 3 of them.
  constexpr double kLowPct = 10;
  constexpr double kHighPct = 50;
  const auto path = Path({.hops = "5,5/lose:30,5,5", .destination = "5", .seed = "27"});
  ASSERT_TRUE(path);
  const json document = Document(*path, kRounds);
  ASSERT_FALSE(document.is_null());
  const json& hops = document["hops"];
  ASSERT_EQ(hops.size(), 5u) << Describe(hops);
  SCOPED_TRACE(Describe(hops));
  for (std::size_t k = 0; k < hops.size(); ++k) {
    SCOPED_TRACE("TTL " + std::to_string(k + 1));
    EXPECT_EQ(hops[k]["answers_limited"], false);
    EXPECT_EQ(hops[k]["loss_from_here"], k == 2);
    if (k < 2) {
      EXPECT_EQ(LossPct(hops[k]), 0.0);
    } else {
      EXPECT_GE(LossPct(hops[k]), kLowPct);
      EXPECT_LE(LossPct(hops[k]), kHighPct);
    }
  }

  const auto notes = Notes(*path, kRounds);
  ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
  EXPECT_TRUE(notes[0].starts_with("loss from hop 3 on: ")) << notes[0];
  EXPECT_TRUE(notes[0].ends_with(" %")) << notes[0];
}

// Hops 2 to 4 sit behind a per-flow balancer: every round takes the trace's one branch. The
// path answers everywhere, so the rounds end one probe timeout after the last one leaves.
TEST_P(RoundsOnPath, RoundsBehindABalancerKeepToOneBranchAndEndOnTime) {
  constexpr int kRounds = 50;
  const auto path = Path({.hops = "1*5", .destination = "1", .balance = "2-4"});
  ASSERT_TRUE(path);
  Seconds ran{};
  const json document = Document(*path, kRounds, &ran);
  ASSERT_FALSE(document.is_null());
  const double took = ran.count();
  // Round k leaves k - 2 intervals after round 2, which follows round 1 at once.
  EXPECT_GE(took, (kRounds - 2) * kInterval);
  EXPECT_LE(took, kRounds * kInterval + kProbeTimeoutS + kSlackS);

  const json& hops = document["hops"];
  ASSERT_EQ(hops.size(), 6u) << Describe(hops);
  std::set<std::size_t> branches;
  for (std::size_t ttl = 2; ttl <= 4; ++ttl) {
    const json& hop = hops[ttl - 1];
    EXPECT_EQ(hop["stats"]["received"], kRounds) << "TTL " << ttl;
    std::set<int> rounds;
    for (const auto& reply : hop["replies"]) {
      const auto address = reply["address"].get<std::string>();
      rounds.insert(reply["round"].get<int>());
      if (address == Router(ttl, 0)) {
        branches.insert(0);
      } else if (address == Router(ttl, 1)) {
        branches.insert(1);
      } else {
        ADD_FAILURE() << "TTL " << ttl << " answered from " << address;
      }
    }
    EXPECT_EQ(rounds.size(), static_cast<std::size_t>(kRounds)) << "TTL " << ttl;
  }
  EXPECT_EQ(branches.size(), 1u) << "rounds took both branches";
}

// SIGINT after five rounds: the document comes at once and counts the rounds done.
TEST_P(RoundsOnPath, SigintBetweenRoundsReportsTheRoundsDone) {
  constexpr int kRoundsBefore = 5;
  const auto path = Path({"5,5,5", "5"});
  ASSERT_TRUE(path);
  netlab::ChildProcess ipdns(Rounds(*path, 1000, {"--json"}));
  // Round 6 has left when TTL 1 has seen six requests; round 5's answers came 5 ms after it
  // left, an interval before.
  const auto ttl1Requests = [&] {
    const auto log = path->ReadLog();
    return std::count_if(log.begin(), log.end(), [](const LogLine& line) {
      return line.event == "probe" && line.Number("ttl") == 1;
    });
  };
  const auto deadline = Clock::now() + kRunTimeout;
  while (ttl1Requests() < kRoundsBefore + 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(ttl1Requests(), kRoundsBefore + 1);
  const auto signalled = Clock::now();
  ASSERT_TRUE(ipdns.Signal(SIGINT));
  const auto run = ipdns.Finish(kRunTimeout);
  EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(1));
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  ASSERT_TRUE(MatchesSchema("trace", run.out));
  const json document = json::parse(run.out);
  EXPECT_EQ(document["rounds"]["requested"], 1000);
  EXPECT_GE(document["rounds"]["done"].get<int>(), kRoundsBefore);
  EXPECT_LT(document["rounds"]["done"].get<int>(), 1000);
  // A round in flight at the signal counts the destination as sent once it had answered.
  const int cut = document["rounds"].value("stopped_in_flight", 0);
  EXPECT_GE(document["hops"].back()["stats"]["sent"], document["rounds"]["done"]);
  EXPECT_LE(document["hops"].back()["stats"]["sent"], document["rounds"]["done"].get<int>() + cut);
}

// An output that cannot be written ends the run at once, in every form, rather than after
// rounds that no one will see: the document's beginning too goes out as the run starts.
TEST_P(RoundsOnPath, AnOutputThatFailsEndsTheRoundsAtOnce) {
  const auto path = Path({"5,5", "5"});
  ASSERT_TRUE(path);
  for (const auto& form : std::vector<std::vector<std::string>>{{"--json"}, {"--json-lines"}, {}}) {
    SCOPED_TRACE(form.empty() ? "text" : form[0]);
    const auto start = Clock::now();
    const auto run = netlab::RunCommand(
        Rounds(*path, 1000, form).WithOutput(netlab::Output::DevFull), kRunTimeout);
    // 1000 rounds would take 200 s.
    EXPECT_LT(Seconds(Clock::now() - start).count(), kProbeTimeoutS + kSlackS);
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_NE(run.err.find("ipdns: write error: No space left on device\n"), std::string::npos)
        << run.Describe();
  }
}

// A run of --json keeps its replies in a file of $TMPDIR once they outgrow memory; where none
// can be made, the run ends then, with its whole document (every reply counted is listed),
// the file's error on standard error and status 1. On loopback: a thousand rounds a second
// for seconds, which no simulated path needs to play.
TEST_P(RoundsOnPath, AJsonRunWithoutATemporaryFileEndsWithItsWholeDocument) {
  const std::string folder = "/nonexistent/ipdns-rounds-test";
  const auto run = netlab::RunCommand(
      netlab::Command({IPDNS_BINARY, "trace", "--rounds", "1000000", "--interval", "0.001",
                       "--json", GetParam() == AddressFamily::Ipv6 ? "::1" : "127.0.0.1"})
          .WithEnv("TMPDIR", folder),
      kRunTimeout);
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_NE(run.err.find("ipdns: temporary file in " + folder +
                         " for the replies of the rounds: open(O_TMPFILE): No such file or "
                         "directory\n"),
            std::string::npos)
      << run.err;
  ASSERT_TRUE(MatchesSchema("trace", run.out));
  const json document = json::parse(run.out);
  EXPECT_EQ(document["stop_reason"], "stopped");
  // The replies outgrew memory after some two thousand rounds.
  EXPECT_GT(document["rounds"]["done"].get<int>(), 1000);
  EXPECT_LT(document["rounds"]["done"].get<int>(), 1000000);
  for (const auto& hop : document["hops"]) {
    EXPECT_EQ(hop["replies"].size(), hop["stats"]["received"].get<std::size_t>())
        << "TTL " << hop["ttl"];
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RoundsOnPath,
                         netlab::BothFamilies(), netlab::FamilyRowName);

}  // namespace
}  // namespace netsim
