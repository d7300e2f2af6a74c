// `ipdns trace` on a simulated path whose routers add RFC 4884 extensions to their errors: a
// label stack at hop 1, two labels and the incoming interface at hop 2, a label stack with a
// broken checksum at hop 3, one without the RFC 4884 length at hop 4. Root traces over a raw
// socket, nobody over a ping socket, in both families: --extensions shows hops 1 and 2's alone,
// the display without it is as it always was, and the JSON carries the same, schema-valid.

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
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
const PathSpec kShape{.hops = "5,5,5,5,5",
                      .destination = "5",
                      .extensions = "1:mpls=24001,2:mpls=24002/16,2:iface=eth3/7/1500,"
                                    "3:mpls=24003,3:bad-checksum,4:mpls=24004,4:no-length"};

class ExtensionsOnPath : public ::testing::TestWithParam<netlab::RunnerAndFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
  AddressFamily family() const { return std::get<1>(GetParam()); }
  std::string Router(int hop) const { return AddressText(SimulatedPath::Router(hop, family())); }
  std::string Destination() const { return AddressText(SimulatedPath::Destination(family())); }

  netlab::CommandResult Trace(const SimulatedPath& path, std::vector<std::string> options) const {
    std::vector<std::string> argv{IPDNS_BINARY, "trace"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Destination());
    return netlab::RunCommand(
        netlab::Command(std::move(argv)).In(path.name()).As(std::get<0>(GetParam()).identity),
        kRunTimeout);
  }

  // The display, lines of extensions after those hops that have any.
  std::string Display(const std::vector<std::vector<std::string>>& extensionLines) const {
    std::string text = "Tracing Route to " + Destination() + ":\n\n";
    for (int hop = 1; hop <= 6; ++hop) {
      const std::string node = hop == 6 ? Destination() : Router(hop);
      text += "Hop #\t" + std::to_string(hop) + "\tTIME\t" + node + "\n";
      if (hop <= static_cast<int>(extensionLines.size())) {
        for (const auto& line : extensionLines[hop - 1]) text += "    " + line + "\n";
      }
    }
    return text + "\nTrace Route Complete\n";
  }
};

// Whether the running kernel reports an ICMP error's RFC 4884 extension offset to ping sockets.
bool KernelTellsExtensions() {
  utsname name{};
  if (uname(&name) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 9);
}

TEST_P(ExtensionsOnPath, ShownWhereTheyHoldAndCarriedInJson) {
  auto started = SimulatedPath::Start([&] {
    PathSpec shape = kShape;
    shape.family = family();
    return shape;
  }());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  ASSERT_TRUE(path->AllowPingSockets(std::get<0>(GetParam()).pingGroups));

  const auto plain = Trace(*path, {});
  EXPECT_EQ(plain.exitCode, 0) << plain.Describe();
  EXPECT_EQ(WithoutTimes(plain.out), Display({})) << plain.err;

  const auto shown = Trace(*path, {"-e"});
  EXPECT_EQ(shown.exitCode, 0) << shown.Describe();
  // A ping socket learns where the extensions start from the kernel alone (ee_rfc4884.len),
  // which Linux tells from 5.9 on. On an older kernel no hop may show any.
  if (std::get<0>(GetParam()).identity == netlab::Identity::Nobody && !KernelTellsExtensions()) {
    EXPECT_EQ(WithoutTimes(shown.out), Display({})) << shown.err;
    GTEST_SKIP() << "Linux before 5.9 does not tell a ping socket where RFC 4884 extensions start";
  }
  EXPECT_EQ(WithoutTimes(shown.out),
            Display({{"MPLS label 24001, TC 0, S 1, TTL 1"},
                     {"MPLS label 24002, TC 0, S 0, TTL 1", "MPLS label 16, TC 0, S 1, TTL 1",
                      "interface in: eth3 (index 7) " + Router(2) + " MTU 1500"}}))
      << shown.err;

  const auto document = Trace(*path, {"--json"});
  ASSERT_TRUE(MatchesSchema("trace", document.out));
  const json hops = json::parse(document.out)["hops"];
  ASSERT_EQ(hops.size(), 6u) << document.out;
  const auto label = [](int value, int s) {
    return json{{"label", value}, {"tc", 0}, {"s", s}, {"ttl", 1}};
  };
  const auto extensionsOf = [&hops](std::size_t hop) {
    return hops[hop]["replies"][0].value("extensions", json());
  };
  EXPECT_EQ(extensionsOf(0),
            (json{{"mpls", {label(24001, 1)}}, {"interfaces", json::array()}}));
  EXPECT_EQ(extensionsOf(1),
            (json{{"mpls", {label(24002, 0), label(16, 1)}},
                  {"interfaces",
                   {{{"role", "incoming"},
                     {"index", 7},
                     {"address", Router(2)},
                     {"name", "eth3"},
                     {"mtu", 1500}}}}}));
  for (std::size_t hop = 2; hop < hops.size(); ++hop) {
    SCOPED_TRACE(hop + 1);
    EXPECT_FALSE(hops[hop]["replies"][0].contains("extensions")) << hops[hop];
  }

  const auto events = Trace(*path, {"--json-lines"});
  ASSERT_TRUE(MatchesSchema("events", events.out));
  EXPECT_NE(events.out.find("\"extensions\":{\"mpls\":[{\"label\":24001,\"tc\":0,\"s\":1,"
                            "\"ttl\":1}],\"interfaces\":[]}"),
            std::string::npos)
      << events.out;
}

INSTANTIATE_TEST_SUITE_P(
    RootAndNobody, ExtensionsOnPath,
    netlab::RootAndNobodyOnBothFamilies(), netlab::RowAndFamilyName());

}  // namespace
}  // namespace netsim
