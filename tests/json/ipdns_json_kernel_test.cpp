// `ipdns trace --json`, `--json-lines`, `name --json` and `address --json` in the client
// namespace of a real chain (client, two routers, destination, both families): every document
// and line checked against the schemas, and each way a run ends reached on real kernels.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/schema_check.h"
#include "netlab/command.h"
#include "netlab/suite_chain.h"

namespace {

using json_tests::MatchesSchema;
using netlab::Identity;
using netlab::PingGroups;
using netlab::RouterMode;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTimeout = std::chrono::seconds(60);
// Loose: the benchmark measures it; this only tells a stop at once from one after the waits.
constexpr auto kStopsWithin = std::chrono::seconds(1);

netlab::ChainOptions Options() {
  auto options = netlab::DualStack(2);
  // Router 2 has no name: its host_name is null.
  options.names.routers = {"r1.netlab.test", ""};
  options.names.destination = "d.netlab.test";
  return options;
}

class IpdnsJsonKernel : public testing::Test {
 protected:
  static void SetUpTestSuite() { chain.Build(Options()); }
  static void TearDownTestSuite() {
    reasons.Print("on real kernels");
    chain.Remove();
  }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  static netlab::Command Ipdns(std::vector<std::string> args,
                               Identity who = Identity::Nobody,
                               PingGroups groups = PingGroups::Everyone) {
    EXPECT_TRUE(chain->SetPingGroups(groups));
    args.insert(args.begin(), IPDNS_BINARY);
    return netlab::Command(std::move(args)).In(chain->Client()).As(who);
  }

  // The hop addresses of a trace document, "*" for a silent one.
  static std::vector<std::string> Addresses(const json& document) {
    std::vector<std::string> addresses;
    for (const auto& hop : document["hops"]) {
      addresses.push_back(hop["replies"].empty() ? "*"
                                                 : hop["replies"][0]["address"].get<std::string>());
    }
    return addresses;
  }

  static inline netlab::SuiteChain chain;
  static inline json_tests::ReasonTable reasons;
};

// One run of each way a trace ends that a chain reaches by itself or with a change, as
// `--json`: a valid document with that stop_reason, the hops and the exit status of the
// display form.
TEST_F(IpdnsJsonKernel, EachStopReasonGivesAValidDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> before;  // a change of the chain, undone by `after`
    std::function<void()> after;
    const char* reason;
    int exitCode;
    std::function<std::vector<std::string>()> hops;
    Identity who = Identity::Nobody;
    PingGroups groups = PingGroups::Everyone;
  };
  const auto d4 = [] { return chain->DestinationAddress(); };
  const auto d6 = [] { return chain->DestinationAddress6(); };
  const auto route = [](const std::string& verb) {
    return [verb] {
      ASSERT_TRUE(netlab::RunCommand(netlab::Command({"ip", "route", verb, "unreachable",
                                                      chain->DestinationAddress() + "/32"})
                                         .In(chain->Client()))
                      .Succeeded());
    };
  };
  const Case cases[] = {
      {"complete, names asked", {"trace", "--json", "-r", "d.netlab.test"}, nullptr, nullptr,
       "complete", 0,
       [&] { return std::vector{chain->RouterAddress(1), chain->RouterAddress(2), d4()}; }},
      {"complete over IPv6", {"trace", "--json", "-6", "d.netlab.test"}, nullptr, nullptr,
       "complete", 0,
       [&] { return std::vector{chain->RouterAddress6(1), chain->RouterAddress6(2), d6()}; }},
      {"hop limit", {"trace", "--json", "--max-hops", "1", "d.netlab.test"}, nullptr, nullptr,
       "hop_limit", 1, [&] { return std::vector{chain->RouterAddress(1)}; }},
      {"unreachable", {"trace", "--json", "d.netlab.test"},
       [] { ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::RejectingDestination)); },
       [] { ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Forwarding)); }, "unreachable", 1,
       // The last router answers its own TTL with time exceeded, the next with unreachable.
       [&] {
         return std::vector{chain->RouterAddress(1), chain->RouterAddress(2),
                            chain->RouterAddress(2)};
       }},
      {"not sent", {"trace", "--json", "d.netlab.test"}, route("add"), route("del"), "not_sent",
       1, [] { return std::vector<std::string>{}; }},
      {"unresolved (a numeric form refused)", {"trace", "--json", "127.1"}, nullptr, nullptr,
       "unresolved", 2, [] { return std::vector<std::string>{}; }},
      {"no name answer", {"trace", "--json", "nowhere.netlab.test"}, nullptr, nullptr,
       "no_name_answer", 2, [] { return std::vector<std::string>{}; }},
      {"ICMP unavailable", {"trace", "--json", "d.netlab.test"}, nullptr, nullptr,
       "icmp_unavailable", 2, [] { return std::vector<std::string>{}; }, Identity::Nobody,
       PingGroups::Nobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    const auto run = netlab::RunCommand(Ipdns(c.args, c.who, c.groups), kRunTimeout);
    if (c.after) c.after();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
    ASSERT_TRUE(MatchesSchema("trace", run.out));
    const json document = json::parse(run.out);
    EXPECT_EQ(document["stop_reason"], c.reason);
    EXPECT_EQ(Addresses(document), c.hops());
    if (!document["hops"].empty()) {
      // The wire's numbers: a router's time exceeded, host unreachable, an echo reply of
      // either family.
      const json& last = document["hops"].back()["replies"][0];
      const std::string reason = c.reason;
      const bool v6 = document["destination"]["family"] == "ipv6";
      EXPECT_EQ(last["icmp_type"], reason == "hop_limit"     ? 11
                                   : reason == "unreachable" ? 3
                                   : v6                      ? 129
                                                             : 0)
          << last;
    }
    if (document["stop_reason"] == c.reason) reasons.Reached(c.reason, c.name);
  }
}

// Names on: a named node has its name, an unnamed one null; names off: no host_name at all.
TEST_F(IpdnsJsonKernel, HostNamesWhenAskedNullWhenNone) {
  for (const bool names : {true, false}) {
    SCOPED_TRACE(names ? "names on" : "names off");
    std::vector<std::string> args{"trace", "--json", chain->DestinationAddress()};
    if (names) args.push_back("--resolve");
    const auto run = netlab::RunCommand(Ipdns(args), kRunTimeout);
    ASSERT_TRUE(MatchesSchema("trace", run.out));
    const json hops = json::parse(run.out)["hops"];
    ASSERT_EQ(hops.size(), 3u);
    const json& r1 = hops[0]["replies"][0];
    const json& r2 = hops[1]["replies"][0];
    EXPECT_EQ(r1.contains("host_name"), names);
    EXPECT_EQ(r2.contains("host_name"), names);
    if (names) {
      EXPECT_EQ(r1["host_name"], "r1.netlab.test");
      EXPECT_TRUE(r2["host_name"].is_null());
      EXPECT_EQ(hops[2]["replies"][0]["host_name"], "d.netlab.test");
    }
    EXPECT_EQ(r1["icmp_type"], 11);
    EXPECT_EQ(hops[2]["replies"][0]["icmp_type"], 0);
  }
}

// SIGINT while TTL 2 waits on a silent router: the first hop's event has come through the pipe
// before the run ends; the run ends at once, as a stopped document or an end event, with what
// was measured: the first hop, TTL 2 timed out (the signal ended its wait), and the
// destination at TTL 3, which answered while it waited.
TEST_F(IpdnsJsonKernel, SigintMidRunEndsWithStoppedAndTheHopsSoFar) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  for (const char* form : {"--json-lines", "--json"}) {
    SCOPED_TRACE(form);
    netlab::ChildProcess ipdns(
        Ipdns({"trace", form, chain->DestinationAddress()}, Identity::Root, PingGroups::Nobody));
    if (std::string(form) == "--json-lines") {
      ASSERT_TRUE(ipdns.WaitForOutput("\"ttl\":1,", kRunTimeout)) << ipdns.OutputSoFar();
      EXPECT_EQ(ipdns.OutputSoFar().find("\"ttl\":2,"), std::string::npos);
    }
    // Hop 1 answers at once; TTL 2 then waits its 2.4 s twice over.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = Clock::now();
    ASSERT_TRUE(ipdns.Signal(SIGINT));
    const auto run = ipdns.Finish(kRunTimeout);
    const auto took = Clock::now() - signalled;
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_LT(took, kStopsWithin);
    std::cout << form << ": ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after SIGINT\n";
    json end;
    std::vector<json> hops;
    if (std::string(form) == "--json-lines") {
      ASSERT_TRUE(MatchesSchema("events", run.out));
      std::size_t start = 0;
      for (auto line = run.out.find('\n'); line != std::string::npos;
           start = line + 1, line = run.out.find('\n', start)) {
        const json event = json::parse(run.out.substr(start, line - start));
        if (event["event"] == "hop") hops.push_back(event);
        end = event;
      }
    } else {
      ASSERT_TRUE(MatchesSchema("trace", run.out));
      end = json::parse(run.out);
      hops.assign(end["hops"].begin(), end["hops"].end());
    }
    EXPECT_EQ(end["stop_reason"], "stopped");
    ASSERT_EQ(hops.size(), 3u) << run.out;
    for (std::size_t i = 0; i < hops.size(); ++i) EXPECT_EQ(hops[i]["ttl"], i + 1);
    EXPECT_EQ(hops[0]["replies"][0]["address"], chain->RouterAddress(1));
    EXPECT_TRUE(hops[1]["replies"].empty()) << hops[1];
    EXPECT_EQ(hops[1]["timed_out"], true);
    EXPECT_EQ(hops[2]["replies"][0]["address"], chain->DestinationAddress());
    reasons.Reached("stopped", std::string("SIGINT, ") + form);
  }
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Forwarding));
}

// The lookups as documents: found, not found by the name service, and not an address.
TEST_F(IpdnsJsonKernel, LookupDocuments) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* status;
    json answer;
  };
  const Case cases[] = {
      {{"address", "--json", "d.netlab.test"}, 0, "found", chain->DestinationAddress()},
      {{"name", "--json", chain->RouterAddress(1)}, 0, "found", "r1.netlab.test"},
      {{"--json", "name", chain->RouterAddress6(1)}, 0, "found", "r1.netlab.test"},
      {{"name", "--json", "not-an-address"}, 2, "invalid", nullptr},
      {{"address", "--json", ""}, 2, "invalid", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const auto run = netlab::RunCommand(Ipdns(c.args), kRunTimeout);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
    ASSERT_TRUE(MatchesSchema("lookup", run.out));
    const json document = json::parse(run.out);
    EXPECT_EQ(document["status"], c.status);
    EXPECT_EQ(document["answer"], c.answer);
  }
}

}  // namespace
