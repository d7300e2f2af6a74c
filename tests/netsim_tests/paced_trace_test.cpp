// `ipdns trace` on simulated paths with silent routers: every TTL is probed from the start, so
// silent TTLs wait together and a destination behind a long silence is found; each TTL gets at
// most two requests a second apart, and the lines come in TTL order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "netlab/command.h"
#include "netlab/runner.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"
#include "tracing/trace_limits.h"

namespace netsim {
namespace {

using platform::AddressFamily;
using namespace std::chrono_literals;

// The simulator logs a probe as it reads it from the TUN device, a little after it was sent.
constexpr auto kLogJitter = 30ms;
// How long a silent TTL takes to be final: its second request leaves kRetryAfter after the
// first, and both wait the whole timeout.
constexpr auto kSilentTtl = tracing::kRetryAfter + tracing::kProbeTimeout;
// Silent TTLs waited one after another would take a kSilentTtl each; waited together, the
// whole run takes about one. Twice that separates the two on a busy machine.
constexpr auto kTwoSilences = 2 * kSilentTtl;

struct PacedRow {
  const char* name;
  const char* hops;
  const char* destination;
  int exitCode;
  // The lines expected, with "R<k>" for router k's address and "D" for the destination's.
  std::vector<std::string> lines;
};

std::string Expand(const std::string& line, AddressFamily family) {
  std::string text = line;
  for (int hop = 9; hop >= 1; --hop) {
    const std::string mark = "R" + std::to_string(hop);
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), AddressText(SimulatedPath::Router(hop, family)));
    }
  }
  if (const auto at = text.find("\tD"); at != std::string::npos) {
    text.replace(at + 1, 1, AddressText(SimulatedPath::Destination(family)));
  }
  return text;
}

// The hop lines of the output, with the time column left out.
std::vector<std::string> HopLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = std::min(out.find('\n', start), out.size());
    std::string line = out.substr(start, end - start);
    if (line.starts_with("Hop #\t")) {
      const auto timeStart = line.find('\t', 6) + 1;
      const auto timeEnd = line.find('\t', timeStart);
      line.erase(timeStart, timeEnd - timeStart + 1);
      lines.push_back(line);
    } else if (line.starts_with("Trace Route")) {
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

std::string TimedOut(int ttl) { return "Hop #\t" + std::to_string(ttl) + "\tRequest timed out."; }

class PacedTrace : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

TEST_P(PacedTrace, SilentTtlsAreProbedTogetherGentlyAndShownInOrder) {
  const AddressFamily family = GetParam();
  const PacedRow rows[] = {
      {"two silent routers among ten hops", "5,5,silent,5,5,5,silent,5,5", "5", 0,
       {"Hop #\t1\tR1", "Hop #\t2\tR2", "Hop #\t3\tRequest timed out.", "Hop #\t4\tR4",
        "Hop #\t5\tR5", "Hop #\t6\tR6", "Hop #\t7\tRequest timed out.", "Hop #\t8\tR8",
        "Hop #\t9\tR9", "Hop #\t10\tD", "Trace Route Complete"}},
      {"a destination that drops echo requests", "5,5,5", "silent", 1,
       {"Hop #\t1\tR1", "Hop #\t2\tR2", "Hop #\t3\tR3", "Hop #\t4\tRequest timed out.",
        "Hop #\t5\tRequest timed out.", "Hop #\t6\tRequest timed out.",
        "Hop #\t7\tRequest timed out.", "Hop #\t8\tRequest timed out.",
        "Trace Route Stopped: no answer from 5 hops in a row"}},
      {"a router answering after two seconds", "5,late:2000,5", "5", 0,
       {"Hop #\t1\tR1", "Hop #\t2\tR2", "Hop #\t3\tR3", "Hop #\t4\tD", "Trace Route Complete"}},
      {"a destination behind six silent routers", "silent*6", "5", 0,
       {TimedOut(1), TimedOut(2), TimedOut(3), TimedOut(4), TimedOut(5), TimedOut(6),
        "Hop #\t7\tD", "Trace Route Complete"}},
      {"a destination behind ten silent routers", "5,silent*10", "5", 0,
       {"Hop #\t1\tR1", TimedOut(2), TimedOut(3), TimedOut(4), TimedOut(5), TimedOut(6),
        TimedOut(7), TimedOut(8), TimedOut(9), TimedOut(10), TimedOut(11), "Hop #\t12\tD",
        "Trace Route Complete"}},
  };
  for (const PacedRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto started = SimulatedPath::Start({row.hops, row.destination, {}, {}, family});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
        << std::get<std::string>(started);
    const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
    const auto started_at = std::chrono::steady_clock::now();
    const auto run = netlab::RunCommand(
        netlab::Command({IPDNS_BINARY, "trace", AddressText(SimulatedPath::Destination(family))})
            .In(path->name()));
    const auto took = std::chrono::steady_clock::now() - started_at;
    EXPECT_EQ(run.exitCode, row.exitCode) << run.Describe();
    std::vector<std::string> expected;
    for (const auto& line : row.lines) expected.push_back(Expand(line, family));
    EXPECT_EQ(HopLines(run.out), expected) << run.out;

    // No TTL gets more than two requests, and a second one leaves a second or more after the
    // first.
    std::map<long, std::vector<std::chrono::steady_clock::time_point>> probes;
    for (const LogLine& line : path->ReadLog()) {
      if (line.event == "probe") probes[line.Number("ttl")].push_back(line.at);
    }
    ASSERT_FALSE(probes.empty());
    auto firstRetry = std::chrono::steady_clock::time_point::max();
    for (const auto& [ttl, times] : probes) {
      SCOPED_TRACE("TTL " + std::to_string(ttl));
      EXPECT_LE(times.size(), 2u);
      if (times.size() == 2) {
        EXPECT_GE(times[1] - times[0], tracing::kRetryAfter - kLogJitter);
        firstRetry = std::min(firstRetry, times[1]);
      }
    }

    // TTLs past the last line shown are bounded by the window, also when the run gives up.
    const auto lastTtl = static_cast<long>(row.lines.size()) - 1;
    EXPECT_LE(probes.rbegin()->first, lastTtl + tracing::kTtlWindow);

    const bool silence = std::any_of(row.lines.begin(), row.lines.end(), [](const auto& line) {
      return line.ends_with("Request timed out.");
    });
    if (silence) {
      // Every TTL up to the last line was probed before any TTL was probed again: the silent
      // ones wait together, not one after another.
      for (long ttl = 1; ttl <= lastTtl; ++ttl) {
        SCOPED_TRACE("first request of TTL " + std::to_string(ttl));
        ASSERT_TRUE(probes.contains(ttl));
        EXPECT_LT(probes[ttl].front(), firstRetry);
      }
      // A silent line is final only once both its requests waited the whole timeout, and the
      // run takes about one such wait, however many silent TTLs there are.
      EXPECT_GE(took, kSilentTtl);
      EXPECT_LT(took, kTwoSilences);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, PacedTrace,
                         netlab::BothFamilies(), netlab::FamilyRowName);

}  // namespace
}  // namespace netsim
