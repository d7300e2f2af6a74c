// `ipdns trace --json` and `--json-lines` on simulated paths (pathsim behind a TUN device):
// silent routers, a destination that never answers, a noisy path of foreign and malformed
// traffic, in both families; every document and line checked against the schemas.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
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

constexpr auto kRunTimeout = std::chrono::seconds(60);

class JsonOnPath : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
  static void TearDownTestSuite() { reasons.Print("on simulated paths"); }

  std::unique_ptr<SimulatedPath> Path(PathSpec shape) {
    shape.family = GetParam();
    return StartedPath(shape);
  }
  std::string Destination() const { return AddressText(SimulatedPath::Destination(GetParam())); }
  std::string Router(int hop) const { return AddressText(SimulatedPath::Router(hop, GetParam())); }

  static inline json_tests::ReasonTable reasons;
};

// The document's hops and reason, and the same run as events: the events' hops are the
// document's, each line valid on its own.
TEST_P(JsonOnPath, DocumentsAndEventsOfSilenceAndNoise) {
  struct Row {
    const char* name;
    PathSpec shape;
    const char* reason;
    std::vector<std::string> hops;  // "R<k>", "D", "*"
  };
  const Row rows[] = {
      {"silent routers", {"5,silent,5"}, "complete", {"R1", "*", "R3", "D"}},
      {"a destination that never answers", {"5,5", "silent"}, "silent",
       {"R1", "R2", "*", "*", "*", "*", "*"}},
      {"a noisy path", {"5,5,5", "5", "foreign-id,wrong-seq,quote-seq,bad-checksum,truncated,junk", "0,-20,+5"}, "complete",
       {"R1", "R2", "R3", "D"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> expected;
    for (const auto& hop : row.hops) {
      expected.push_back(hop == "D" ? Destination()
                         : hop == "*" ? "*"
                                      : Router(std::stoi(hop.substr(1))));
    }
    for (const char* form : {"--json", "--json-lines"}) {
      SCOPED_TRACE(form);
      const auto path = Path(row.shape);
      ASSERT_TRUE(path);
      const auto run = netlab::RunCommand(
          netlab::Command({IPDNS_BINARY, "trace", form, Destination()}).In(path->name()),
          kRunTimeout);
      std::vector<json> hops;
      json end;
      if (std::string(form) == "--json") {
        ASSERT_TRUE(MatchesSchema("trace", run.out));
        end = json::parse(run.out);
        hops.assign(end["hops"].begin(), end["hops"].end());
        EXPECT_EQ(end["destination"]["family"],
                  GetParam() == AddressFamily::Ipv6 ? "ipv6" : "ipv4");
      } else {
        ASSERT_TRUE(MatchesSchema("events", run.out));
        std::size_t start = 0;
        for (auto line = run.out.find('\n'); line != std::string::npos;
             start = line + 1, line = run.out.find('\n', start)) {
          const json event = json::parse(run.out.substr(start, line - start));
          if (event["event"] == "hop") hops.push_back(event);
          end = event;
        }
      }
      std::vector<std::string> addresses;
      for (std::size_t i = 0; i < hops.size(); ++i) {
        EXPECT_EQ(hops[i]["ttl"], i + 1);
        addresses.push_back(hops[i]["replies"].empty()
                                ? "*"
                                : hops[i]["replies"][0]["address"].get<std::string>());
      }
      EXPECT_EQ(addresses, expected) << run.out;
      EXPECT_EQ(end["stop_reason"], row.reason);
      if (end["stop_reason"] == row.reason) reasons.Reached(row.reason, row.name);
    }
  }
}

// A destination that never answers, stopped by SIGINT while later TTLs wait: the first hop's
// event has come through the pipe long before, and the run ends at once, stopped.
TEST_P(JsonOnPath, SigintStopsARunThatWaitsOnSilence) {
  const auto path = Path({"5,5", "silent"});
  ASSERT_TRUE(path);
  netlab::ChildProcess ipdns(
      netlab::Command({IPDNS_BINARY, "trace", "--json-lines", Destination()}).In(path->name()));
  ASSERT_TRUE(ipdns.WaitForOutput("\"ttl\":1,", kRunTimeout)) << ipdns.OutputSoFar();
  ASSERT_TRUE(ipdns.WaitForOutput("\"ttl\":2,", kRunTimeout)) << ipdns.OutputSoFar();
  EXPECT_EQ(ipdns.OutputSoFar().find("\"event\":\"end\""), std::string::npos);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(ipdns.Signal(SIGINT));
  const auto run = ipdns.Finish(kRunTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  ASSERT_TRUE(MatchesSchema("events", run.out));
  const auto last = run.out.rfind('\n', run.out.size() - 2);
  EXPECT_EQ(json::parse(run.out.substr(last + 1))["stop_reason"], "stopped");
  reasons.Reached("stopped", "SIGINT on a silent destination");
}

INSTANTIATE_TEST_SUITE_P(Families, JsonOnPath,
                         netlab::BothFamilies(), netlab::FamilyRowName);

}  // namespace
}  // namespace netsim
