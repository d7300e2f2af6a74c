// A route watched for a day, in-process: the CPU each round costs the timeline, the memory it
// holds after the day, and what the chart's reads of it cost.
//   route_timeline_bench [--queries N]
// Each interval runs in a child process of its own, so that its peak resident memory is its
// own. Prints Markdown tables.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/address/ip_address.h"
#include "tracing/route_timeline.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTtls = 30;
constexpr int kDefaultQueries = 201;
// Every 50th request of a TTL is lost, and TTL 10 moves between two nodes every 600 rounds:
// the folding sees losses and path changes, as a real path gives them.
constexpr int kLossEvery = 50;
constexpr int kChangedTtl = 10;
constexpr int kChangeEvery = 600;

struct Interval {
  const char* name;
  std::chrono::milliseconds every;
};

double Ns(Steady::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

double ThreadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

long PeakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

tracing::RoundResult FirstRound() {
  tracing::RoundResult round{1, {}};
  for (int ttl = 1; ttl <= kTtls; ++ttl) {
    const auto address = platform::IpAddress::Ipv4(0x0a000000u + static_cast<std::uint32_t>(ttl));
    round.hops.push_back({ttl, tracing::HopReply{address, ttl * 1ms, 11, 0, std::nullopt, {}}});
  }
  return round;
}

// Round `k` from the one before it, in place: the bench times the timeline, not allocation.
void NextRound(tracing::RoundResult& round, int k, const tracing::RoundResult& first) {
  round.round = k;
  for (auto& hop : round.hops) {
    if ((k + hop.ttl) % kLossEvery == 0) {
      hop.reply.reset();
      continue;
    }
    if (!hop.reply) hop.reply = first.hops[static_cast<std::size_t>(hop.ttl - 1)].reply;
    hop.reply->roundTrip = hop.ttl * 1ms + std::chrono::microseconds((k * 7919) % 3000);
    if (hop.ttl == kChangedTtl) {
      hop.reply->address = platform::IpAddress::Ipv4((k / kChangeEvery) % 2 ? 0x0a0000ffu : 0x0a00000au);
    }
  }
}

// The median of `runs` reads, in microseconds.
template <typename Read>
double MedianUs(int runs, Read read) {
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    const auto got = read();
    us.push_back(Ns(Steady::now() - start) / 1000);
    if (got == 0) std::abort();  // every read here has something to draw
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

// Percentile `p` of the sorted `ns`.
double At(const std::vector<double>& ns, double p) {
  return ns[std::min(ns.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ns.size())))];
}

// Adds a day of rounds of `kTtls` TTLs each, then times the chart's reads; prints both tables.
void Day(const Interval& interval, int queries) {
  const int rounds = static_cast<int>(24h / interval.every);
  // The timings' own pages are touched first, so that the growth of the peak is the timeline's.
  std::vector<double> ns(static_cast<std::size_t>(rounds), 1.0);
  const long rssBefore = PeakRssKb();
  const auto start = tracing::TimelineClock::now();
  const auto first = FirstRound();
  auto round = first;
  tracing::RouteTimeline timeline;
  const double cpuBefore = ThreadCpuNs();
  for (int k = 1; k <= rounds; ++k) {
    NextRound(round, k, first);
    const auto at = start + (k - 1) * interval.every;
    const auto before = Steady::now();
    timeline.Add(round, at);
    ns[static_cast<std::size_t>(k - 1)] = Ns(Steady::now() - before);
  }
  // The mean is CPU time, which a busy machine's preemption does not inflate; it includes
  // making each round in place and the clock reads around each Add.
  const double total = ThreadCpuNs() - cpuBefore;
  std::sort(ns.begin(), ns.end());
  std::printf("\n#### A day at %s on %d TTLs\n\n", interval.name, kTtls);
  std::printf("| rounds | Add ns: CPU mean, wall median / p99 / max | CPU ns per TTL | memoryBytes MiB | "
              "peak RSS kB before / after |\n|---:|---:|---:|---:|---:|\n");
  std::printf("| %d | %.0f / %.0f / %.0f / %.0f | %.1f | %.2f | %ld / %ld |\n", rounds,
              total / rounds, At(ns, 0.5), At(ns, 0.99), ns.back(), total / rounds / kTtls,
              static_cast<double>(timeline.memoryBytes()) / 1048576.0, rssBefore, PeakRssKb());

  std::printf("\n| read of TTL %d, ending at the last round | points | minutes | us median |\n"
              "|---|---:|---:|---:|\n", kChangedTtl);
  const auto last = start + (rounds - 1) * interval.every;
  const struct {
    const char* name;
    tracing::TimelineClock::duration span;
  } spans[] = {{"last 1 min", 1min}, {"last 10 min", 10min}, {"last 1 h", 1h}, {"all", 48h}};
  // As the chart reads: into one span kept between redraws.
  tracing::TimelineSpan span;
  for (const auto& s : spans) {
    const double us = MedianUs(queries, [&] {
      timeline.ReadInto(kChangedTtl, last - s.span, last, span);
      return span.points.size() + span.minutes.size();
    });
    std::printf("| %s | %zu | %zu | %.1f |\n", s.name, span.points.size(), span.minutes.size(),
                us);
  }
  const double us = MedianUs(queries, [&] {
    return timeline.PointsAfter(kChangedTtl, timeline.lastRound() - 1).size();
  });
  std::printf("| points after the round drawn last | 1 | 0 | %.2f |\n", us);
}

}  // namespace

int main(int argc, char** argv) {
  int queries = kDefaultQueries;
  if (argc == 3 && std::string_view(argv[1]) == "--queries") {
    queries = std::max(1, std::atoi(argv[2]));
  }
  const Interval intervals[] = {{"1 s", 1000ms}, {"0.2 s", 200ms}};
  std::fflush(stdout);
  for (const Interval& interval : intervals) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Day(interval, queries);
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
