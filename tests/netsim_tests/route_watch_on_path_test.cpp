// RouteWatch on simulated paths (pathsim behind a TUN device), in both families, counted by
// the simulator's log: a paused watch sends nothing, a destroyed one nothing more, and two
// watches at once, on raw sockets that each see every ICMP message, count only their own
// path's answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netlab/runner.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"
#include "platform/icmp/system_echo_service.h"
#include "platform/system/socket_session.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/route_watch.h"

namespace netsim {
namespace {

using namespace std::chrono_literals;
using platform::AddressFamily;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 200ms;
// Room for a busy machine under the sanitizers.
constexpr auto kRunLimit = 60s;

// Opens its handles inside the path's namespace, where they stay.
class EchoInPath final : public platform::EchoService {
 public:
  EchoInPath(const SimulatedPath& path, platform::IcmpSocketChoice choice)
      : path_(path), echo_(choice) {}
  std::unique_ptr<platform::IcmpHandle> IcmpCreateFile() override {
    const auto inside = path_.Enter();
    return inside.ok() ? echo_.IcmpCreateFile() : nullptr;
  }
  std::unique_ptr<platform::IcmpHandle> Icmp6CreateFile() override {
    const auto inside = path_.Enter();
    return inside.ok() ? echo_.Icmp6CreateFile() : nullptr;
  }
  [[nodiscard]] std::optional<platform::SysError> OpenError() const override {
    return echo_.OpenError();
  }

 private:
  const SimulatedPath& path_;
  platform::SystemEchoService echo_;
};

class RouteWatchOnPath : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }

  std::unique_ptr<SimulatedPath> Path(const std::string& hops) {
    return StartedPath({.hops = hops, .destination = "5", .family = GetParam()});
  }

  // A watch of `destination` without host names, which no name server of the path would give.
  std::unique_ptr<tracing::RouteWatch> Watch(platform::EchoService& echo,
                                             const platform::IpAddress& destination) {
    tracing::WatchOptions options{AddressText(destination), kInterval,
                                  tracing::HostColumn::Left, GetParam()};
    auto watch = std::make_unique<tracing::RouteWatch>(
        loop, tracing::WatchServices{sockets, echo, platform::NameService::System()}, options);
    watch->onMessage = [](const std::string& text) { ADD_FAILURE() << text; };
    return watch;
  }

  bool RunUntil(const std::function<bool()>& done) { return fakes::RunUntil(loop, done, kRunLimit); }
  void RunFor(Clock::duration span) {
    const auto until = Clock::now() + span;
    RunUntil([&] { return Clock::now() >= until; });
  }

  // The echo requests the path saw, those after `after` alone when given.
  static long Probes(const SimulatedPath& path, std::optional<Clock::time_point> after = {}) {
    const auto log = path.ReadLog();
    return std::count_if(log.begin(), log.end(), [&](const LogLine& line) {
      return line.event == "probe" && (!after || line.at > *after);
    });
  }

  toolkit::PollReactor loop;
  platform::SystemSocketSession sockets;
};

// Paused, the path sees no request, however long; resumed, the rounds go on.
TEST_P(RouteWatchOnPath, APausedWatchSendsNothing) {
  const auto path = Path("5,5");
  ASSERT_TRUE(path);
  EchoInPath echo(*path, platform::IcmpSocketChoice::PingThenRaw);
  auto watch = Watch(echo, SimulatedPath::Destination(GetParam()));
  watch->Start();
  ASSERT_TRUE(RunUntil([&] { return watch->roundsTold() >= 3; }));
  watch->Pause();
  const auto paused = Clock::now();
  // Five intervals and the last round's answers, which were on their way.
  RunFor(5 * kInterval);
  EXPECT_EQ(Probes(*path, paused), 0);
  const int told = watch->roundsTold();
  watch->Resume();
  ASSERT_TRUE(RunUntil([&] { return watch->roundsTold() >= told + 2; }));
  EXPECT_GT(Probes(*path, paused), 0);
}

// Destroyed, a watch sends nothing more: what the path logs 100 ms later left before.
TEST_P(RouteWatchOnPath, ADestroyedWatchSendsNothingMore) {
  const auto path = Path("5,5");
  ASSERT_TRUE(path);
  EchoInPath echo(*path, platform::IcmpSocketChoice::PingThenRaw);
  auto watch = Watch(echo, SimulatedPath::Destination(GetParam()));
  watch->Start();
  ASSERT_TRUE(RunUntil([&] { return watch->roundsTold() >= 3; }));
  watch.reset();
  const auto destroyed = Clock::now();
  EXPECT_EQ(loop.Registered(), 0u);
  std::this_thread::sleep_for(5 * kInterval);
  EXPECT_EQ(Probes(*path, destroyed + 100ms), 0);
}

// Two watches at once on raw sockets, which both see every answer: one to the destination
// behind three routers, one to router 2's own address. Each tally holds its own path alone,
// every request answered once.
TEST_P(RouteWatchOnPath, TwoWatchesCountOnlyTheirOwnAnswers) {
  constexpr int kRounds = 6;
  const auto path = Path("5,5,5");
  ASSERT_TRUE(path);
  EchoInPath echo(*path, platform::IcmpSocketChoice::RawOnly);
  const AddressFamily family = GetParam();
  const struct {
    const char* name;
    platform::IpAddress destination;
    std::vector<platform::IpAddress> nodes;  // by TTL
  } watched[] = {
      {"destination", SimulatedPath::Destination(family),
       {SimulatedPath::Router(1, family), SimulatedPath::Router(2, family),
        SimulatedPath::Router(3, family), SimulatedPath::Destination(family)}},
      {"router 2", SimulatedPath::Router(2, family),
       {SimulatedPath::Router(1, family), SimulatedPath::Router(2, family)}},
  };
  std::vector<std::unique_ptr<tracing::RouteWatch>> watches;
  for (const auto& w : watched) watches.push_back(Watch(echo, w.destination));
  for (auto& watch : watches) watch->Start();
  ASSERT_TRUE(RunUntil([&] {
    return std::ranges::all_of(watches, [](auto& w) { return w->roundsTold() >= kRounds; });
  }));
  for (auto& watch : watches) watch->Stop();
  ASSERT_TRUE(RunUntil([&] {
    return std::ranges::none_of(watches, [](auto& w) { return w->running(); });
  }));

  for (std::size_t k = 0; k < watches.size(); ++k) {
    SCOPED_TRACE(watched[k].name);
    const auto& hops = watches[k]->tally().hops();
    ASSERT_EQ(hops.size(), watched[k].nodes.size());
    for (const auto& hop : hops) {
      SCOPED_TRACE("TTL " + std::to_string(hop.ttl));
      EXPECT_GE(hop.sent, kRounds);
      EXPECT_EQ(hop.received, hop.sent);
      ASSERT_EQ(hop.addresses.size(), 1u);
      EXPECT_EQ(AddressText(hop.addresses[0].address),
                AddressText(watched[k].nodes[static_cast<std::size_t>(hop.ttl - 1)]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RouteWatchOnPath, netlab::BothFamilies(),
                         netlab::FamilyRowName);

}  // namespace
}  // namespace netsim
