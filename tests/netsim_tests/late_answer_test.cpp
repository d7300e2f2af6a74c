// Answers that come too late, or twice, must not be taken for the answer to a later request:
// a real ICMP socket of each kind against a path that sends them on purpose.

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"

namespace netsim {
namespace {

using platform::IcmpSocketChoice;
using std::chrono::milliseconds;

// The probe timeout of a trace.
// Room for scheduling on a busy machine; far below the gaps that tell answers apart.
constexpr milliseconds kSlack{150};

struct StaleCase {
  const char* name;
  PathSpec path;
  bool routerAnswers;     // router 1 answers (time exceeded), else the destination (echo reply)
  milliseconds pause;     // between the two requests
  bool firstAnswered;     // false: the first answer is late, the first request times out
  int answersToFirst;     // copies the path sends for the first request
  milliseconds secondAnswer;  // when the answer to the second request comes
};

const StaleCase kStaleCases[] = {
    // The first request's answer comes 200 ms into the second request's wait; its own at 500.
    {"LateTimeExceeded", {"late:2600|500", "0"}, true, milliseconds{0}, false, 1, milliseconds{500}},
    {"LateEchoReply", {"", "late:2600|500"}, false, milliseconds{0}, false, 1, milliseconds{500}},
    // The copy comes 200 ms into the second request's wait; the second answer at 400.
    {"DuplicateTimeExceededDuringNextWait", {"dup:5:200|400", "0"}, true, milliseconds{0}, true, 2,
     milliseconds{400}},
    {"DuplicateEchoReplyDuringNextWait", {"", "dup:5:200|400"}, false, milliseconds{0}, true, 2,
     milliseconds{400}},
    // The copy is already queued when the second request goes out.
    {"DuplicateQueuedBeforeNextRequest", {"dup:5|100", "0"}, true, milliseconds{50}, true, 2,
     milliseconds{100}},
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class StaleAnswers : public ::testing::TestWithParam<
                         std::tuple<IcmpSocketChoice, platform::AddressFamily, StaleCase>> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

TEST_P(StaleAnswers, AreNotTakenForTheNextRequest) {
  const auto& [choice, family, c] = GetParam();
  PathSpec shape = c.path;
  shape.family = family;
  auto opened = StartPathWithHandle(shape, choice);
  ASSERT_TRUE(std::holds_alternative<PathWithHandle>(opened)) << std::get<std::string>(opened);
  const auto& [path, handle] = std::get<PathWithHandle>(opened);
  const auto destination = SimulatedPath::Destination(family);
  const std::string answerer =
      AddressText(c.routerAnswers ? SimulatedPath::Router(1, family) : destination);

  const auto first = Echo(*handle, destination, 1, kTimeout);
  if (c.firstAnswered) {
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(AddressText(first.from), answerer);
  } else {
    EXPECT_EQ(first.count, 0u) << "answered after " << first.reply.RoundTripTime << " ms";
    EXPECT_GE(first.Took(), kTimeout);
    EXPECT_LT(first.Took(), kTimeout + kSlack) << "waited past the timeout";
  }
  std::this_thread::sleep_for(c.pause);

  const auto second = Echo(*handle, destination, 1, kTimeout);
  ASSERT_EQ(second.count, 1u);
  EXPECT_EQ(AddressText(second.from), answerer);
  EXPECT_GE(second.reply.RoundTripTime, c.secondAnswer.count())
      << "an answer to the first request was taken for the second";
  EXPECT_LT(second.reply.RoundTripTime, (c.secondAnswer + kSlack).count());

  // The premise: the stale answers were really sent before the second request was over.
  const auto log = path->ReadLog();
  const auto firstProbe = std::find_if(log.begin(), log.end(),
                                       [](const LogLine& l) { return l.event == "probe"; });
  ASSERT_NE(firstProbe, log.end());
  const auto staleSent = std::count_if(log.begin(), log.end(), [&](const LogLine& l) {
    return l.event == "answer" && l.Number("id") == firstProbe->Number("id") &&
           l.Number("seq") == firstProbe->Number("seq") && l.at < second.end;
  });
  EXPECT_EQ(staleSent, c.answersToFirst);
}

INSTANTIATE_TEST_SUITE_P(
    BothSocketKinds, StaleAnswers,
    ::testing::Combine(::testing::Values(IcmpSocketChoice::PingOnly, IcmpSocketChoice::RawOnly),
                       ::testing::Values(platform::AddressFamily::Ipv4,
                                         platform::AddressFamily::Ipv6),
                       ::testing::ValuesIn(kStaleCases)),
    [](const auto& row) {
      return std::string(SocketName(std::get<0>(row.param))) + "_" +
             FamilyName(std::get<1>(row.param)) + "_" + std::get<2>(row.param).name;
    });

}  // namespace
}  // namespace netsim
