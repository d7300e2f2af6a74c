// A hostile network in front of real ICMP and ICMPv6 sockets of both kinds: while probes flow,
// the path mixes foreign, stale, forged, malformed, late, duplicated and unreachable answers
// into the true ones. Every probe must still get exactly its own node's answer, in order, and no wait may
// outlast its timeout. The kernel drops some of the noise before any socket sees it (bad header
// checksums, bad ICMPv6 checksums, lying lengths, and for ping sockets anything with another
// identifier); the raw socket sees the rest.


#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "netlab/command.h"
#include "netlab/runner.h"
#include "netsim/noise_forge.h"
#include "netsim/noise_plan.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"

namespace netlab {

// Names the socket that ipdns ends up with in parameterised test messages.
void PrintTo(PingGroups who, std::ostream* out) {
  *out << (who == PingGroups::Everyone ? "PingSocket" : "RawSocket");
}

}  // namespace netlab

namespace netsim {

namespace {

using platform::IcmpSocketChoice;
using platform::IpStatus;
using std::chrono::milliseconds;

// The probe timeout of a trace.
// A silent probe is waited out this long, except in the case that waits a whole timeout.
constexpr milliseconds kSilentWait{400};
// How far past its timeout a wait may end: scheduling and the return from the kernel's poll on
// a busy machine, half of a silent probe's wait that a wait begun anew would add.
constexpr milliseconds kOverrun = kSilentWait / 2;
// Room for scheduling when an answer is due; far below the gaps that tell answers apart.
constexpr milliseconds kSlack{150};

// Noise right after each probe is seen (alone in the wait), just before and just after the
// true answer.
constexpr const char* kAroundEachAnswer = "0,-20,+5";
constexpr const char* kAllNoise = "all";

enum class Who { Nobody, Router1, Router2, Router3, Destination };

platform::IpAddress AddressOf(Who who, AddressFamily family) {
  switch (who) {
    case Who::Router1: return SimulatedPath::Router(1, family);
    case Who::Router2: return SimulatedPath::Router(2, family);
    case Who::Router3: return SimulatedPath::Router(3, family);
    case Who::Destination: return SimulatedPath::Destination(family);
    case Who::Nobody: break;
  }
  return {};
}

// One echo request of a case and what must come of it.
struct Step {
  std::uint8_t ttl;
  Who answers;
  IpStatus status = IpStatus::TtlExpiredTransit;
  milliseconds answerAt{0};  // when the true answer comes; nothing earlier may be taken
  milliseconds timeout = kTimeout;
  // An answer to an earlier request is sent while this one waits (the premise of late and
  // duplicated answers).
  bool staleArrives = false;
};

struct HostileCase {
  const char* name;
  PathSpec path;
  std::vector<Step> steps;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

constexpr milliseconds kAnswer{50};
constexpr milliseconds kLaterAnswer{200};

constexpr Step Answered(std::uint8_t ttl, Who who, IpStatus status, milliseconds at = kAnswer) {
  return {ttl, who, status, at};
}
constexpr Step TimeExceeded(std::uint8_t ttl, Who router, milliseconds at = kAnswer) {
  return Answered(ttl, router, IpStatus::TtlExpiredTransit, at);
}
constexpr Step EchoReplied(std::uint8_t ttl, milliseconds at = kAnswer) {
  return Answered(ttl, Who::Destination, IpStatus::Success, at);
}
constexpr Step Silent(std::uint8_t ttl, milliseconds wait = kSilentWait) {
  return {ttl, Who::Nobody, IpStatus::Success, {}, wait};
}
constexpr Step WithStaleAnswer(Step step) {
  step.staleArrives = true;
  return step;
}

const HostileCase kCases[] = {
    {"ForeignEchoReplies",
     {"50,50", "50", "foreign-id,wrong-seq,other-source,junk", kAroundEachAnswer},
     {TimeExceeded(1, Who::Router1), TimeExceeded(2, Who::Router2), EchoReplied(3)}},
    {"ForeignQuotes",
     {"50,50", "50", "quote-id,quote-seq,quote-target,quote-udp,redirect", kAroundEachAnswer},
     {TimeExceeded(1, Who::Router1), TimeExceeded(2, Who::Router2), EchoReplied(3)}},
    // Broken copies of the true answer come first; where the node is silent they are all there
    // is, and the probe must time out.
    {"CorruptedChecksums",
     {"50,silent", "silent|50", "bad-checksum,bad-ip-checksum", "0,-20,+5,150,300"},
     {TimeExceeded(1, Who::Router1), Silent(2), Silent(3), EchoReplied(3)}},
    {"TruncatedAndOversized",
     {"50,silent", "silent|50", "truncated,short-quote,length-lie,oversized,jumbo",
      "0,-20,+5,150,300"},
     {TimeExceeded(1, Who::Router1), Silent(2), Silent(3), EchoReplied(3)}},
    // The first answer comes 100 ms into the wait of the repeated request, whose own comes at
    // 200 ms.
    {"LateAnswers",
     {"late:500|200", "late:500|200", kAllNoise, kAroundEachAnswer},
     {Silent(1), WithStaleAnswer(TimeExceeded(1, Who::Router1, kLaterAnswer)), Silent(2),
      WithStaleAnswer(EchoReplied(2, kLaterAnswer))}},
    // Each node's second copy comes 100 ms into the next request's wait.
    {"DuplicatedAnswers",
     {"dup:50:100,200", "dup:50:100|200", kAllNoise, kAroundEachAnswer},
     {TimeExceeded(1, Who::Router1), WithStaleAnswer(TimeExceeded(2, Who::Router2, kLaterAnswer)),
      EchoReplied(3), WithStaleAnswer(EchoReplied(3, kLaterAnswer))}},
    // Echo replies from the destination that name each request with another's data, or with
    // the data of an earlier run's request; router 2 answers the first request late, so that
    // two requests are in flight.
    {"StaleEchoReplies",
     {"50,late:500|200", "50", "earlier-run,other-seq,other-data", "0,-20,+5,300"},
     {TimeExceeded(1, Who::Router1), Silent(2),
      WithStaleAnswer(TimeExceeded(2, Who::Router2, kLaterAnswer)), EchoReplied(3)}},
    {"UnreachableRouter",
     {"50,unreach:50,50", "50", kAllNoise, kAroundEachAnswer},
     {TimeExceeded(1, Who::Router1), Answered(2, Who::Router2, IpStatus::DestUnreachable),
      TimeExceeded(3, Who::Router3), EchoReplied(4)}},
    // Noise all through one whole probe timeout of silence.
    {"NoiseThroughAWholeTimeout",
     {"50,silent", "50", kAllNoise, "0,-20,+5,400,800,1200,1600,2000,2350"},
     {TimeExceeded(1, Who::Router1), Silent(2, kTimeout), EchoReplied(3)}},
};

// The lines of `log` logged while `result`'s request was out.
std::vector<const LogLine*> During(const std::vector<LogLine>& log, const EchoResult& result) {
  std::vector<const LogLine*> lines;
  for (const auto& line : log) {
    if (line.at >= result.start && line.at <= result.end) lines.push_back(&line);
  }
  return lines;
}

bool IsOurProbe(const LogLine& line, AddressFamily family) {
  return line.event == "probe" && line.Number("node") > 0 &&
         line.fields.count("dst") != 0 &&
         line.fields.at("dst") == AddressText(SimulatedPath::Destination(family));
}

class HostilePath : public ::testing::TestWithParam<
                        std::tuple<IcmpSocketChoice, AddressFamily, HostileCase>> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

TEST_P(HostilePath, EachProbeGetsExactlyItsOwnAnswerInTime) {
  const auto& [choice, family, c] = GetParam();
  PathSpec shape = c.path;
  shape.family = family;
  const auto isOurProbe = [family](const LogLine& line) { return IsOurProbe(line, family); };
  auto opened = StartPathWithHandle(shape, choice);
  ASSERT_TRUE(std::holds_alternative<PathWithHandle>(opened)) << std::get<std::string>(opened);
  const auto& [path, handle] = std::get<PathWithHandle>(opened);

  std::vector<EchoResult> results;
  for (const auto& step : c.steps) {
    results.push_back(
        Echo(*handle, SimulatedPath::Destination(family), step.ttl, step.timeout));
  }

  const auto log = path->ReadLog();
  std::string problem;
  const auto kinds = ParseNoiseKinds(c.path.noise, problem);
  ASSERT_TRUE(kinds) << problem;
  std::vector<NoiseKind> kindsOfCase;
  std::copy_if(kinds->begin(), kinds->end(), std::back_inserter(kindsOfCase),
               [family](NoiseKind kind) { return HasForm(kind, family); });
  long noisePackets = 0;
  for (const auto& line : log) {
    noisePackets += line.event == "noise";
    EXPECT_NE(line.event, "write-failed") << "pathsim could not send all its noise";
  }
  RecordProperty("noise_packets", static_cast<int>(noisePackets));

  // An answer is stale when a request other than the one it belongs to waits for it: any copy
  // after the first, and a first one whose request had given up on it.
  std::map<long, int> copiesSent;
  std::set<long> answeredSeqs;
  std::vector<const LogLine*> probes;
  for (const auto& line : log) {
    if (isOurProbe(line)) probes.push_back(&line);
  }
  for (std::size_t i = 0; i < probes.size() && i < results.size(); ++i) {
    if (results[i].count == 1) answeredSeqs.insert(probes[i]->Number("seq"));
  }
  std::set<const LogLine*> staleAnswers;
  for (const auto& line : log) {
    if (line.event != "answer") continue;
    const long seq = line.Number("seq");
    if (copiesSent[seq]++ > 0 || answeredSeqs.count(seq) == 0) staleAnswers.insert(&line);
  }

  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const EchoResult& result = results[i];
    SCOPED_TRACE("request " + std::to_string(i + 1) + " at TTL " + std::to_string(step.ttl));

    EXPECT_LE(result.Took(), step.timeout + kOverrun) << "waited past its timeout";
    if (step.answers == Who::Nobody) {
      EXPECT_EQ(result.count, 0u) << "took an answer from "
                                  << AddressText(result.from) << " after "
                                  << result.reply.RoundTripTime << " ms";
      EXPECT_GE(result.Took(), step.timeout);
    } else {
      EXPECT_EQ(result.count, 1u);
      EXPECT_EQ(AddressText(result.from), AddressText(AddressOf(step.answers, family)));
      EXPECT_EQ(result.reply.Status, static_cast<std::uint32_t>(step.status));
      EXPECT_GE(result.reply.RoundTripTime, step.answerAt.count())
          << "took something that came before the true answer";
      EXPECT_LT(result.reply.RoundTripTime, (step.answerAt + kSlack).count());
      if (step.status == IpStatus::Success) {
        EXPECT_EQ(EchoedAfterBalance(result.reply), PayloadAfterBalance());
      }
    }

    // The premises: this request went out once, and while it waited, noise of every kind of
    // the case (and, where said, a stale answer) was sent.
    const auto during = During(log, result);
    const auto probe = std::find_if(during.begin(), during.end(),
                                    [&](const LogLine* l) { return isOurProbe(*l); });
    ASSERT_NE(probe, during.end()) << "the path never saw the request";
    EXPECT_EQ((*probe)->Number("ttl"), step.ttl);
    // Noise about the other requests in flight comes once there are any.
    const bool othersInFlight = std::any_of(probes.begin(), probes.end(), [&](const LogLine* l) {
      return l->at < (*probe)->at && (*probe)->at - l->at <= kInFlight;
    });
    std::set<std::string> kindsExpected;
    for (const auto kind : kindsOfCase) {
      if (othersInFlight || !NeedsOthersInFlight(kind)) {
        kindsExpected.insert(std::string(NoiseName(kind)));
      }
    }
    std::set<std::string> kindsDuring;
    bool stale = false;
    for (const LogLine* line : during) {
      if (line->event == "noise") kindsDuring.insert(line->fields.at("kind"));
      stale = stale || staleAnswers.count(line) != 0;
    }
    EXPECT_EQ(kindsDuring, kindsExpected) << "a kind of noise missed this wait";
    EXPECT_EQ(stale, step.staleArrives) << "whether an answer to an earlier request came";
  }
  EXPECT_EQ(std::count_if(log.begin(), log.end(), isOurProbe),
            static_cast<long>(c.steps.size()));
}

INSTANTIATE_TEST_SUITE_P(
    BothSocketKinds, HostilePath,
    ::testing::Combine(::testing::Values(IcmpSocketChoice::PingOnly, IcmpSocketChoice::RawOnly),
                       ::testing::Values(AddressFamily::Ipv4, AddressFamily::Ipv6),
                       ::testing::ValuesIn(kCases)),
    [](const auto& row) {
      return std::string(SocketName(std::get<0>(row.param))) + "_" +
             FamilyName(std::get<1>(row.param)) + "_" + std::get<2>(row.param).name;
    });

// `ipdns trace` as it is built, run inside a noisy path: what it prints is the true path.

struct TraceRun {
  int exitCode = -1;
  std::string out;
  std::chrono::steady_clock::time_point end;
};

// Standard error follows standard output in `out`: nothing is expected on it.
TraceRun RunIpdnsTrace(const SimulatedPath& path, AddressFamily family,
                       netlab::Identity who = netlab::Identity::Root) {
  const auto result = netlab::RunCommand(
      netlab::Command({IPDNS_BINARY, "trace", AddressText(SimulatedPath::Destination(family))})
          .In(path.name())
          .As(who));
  return {result.exitCode, result.out + result.err, std::chrono::steady_clock::now()};
}


class HostileTrace : public ::testing::TestWithParam<std::tuple<PingSockets, AddressFamily>> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

// Root opens a ping socket where ping sockets are open to everyone, else falls back to raw.
TEST_P(HostileTrace, IpdnsListsExactlyTheTrueHopsInOrder) {
  // Router 2 answers each request 50 ms after its timeout, while the probes of later TTLs and
  // its own second request are on their way; router 3 answers twice, the copy coming 50 ms into
  // the wait of the destination's request, which is answered at 100 ms. Taken, either would put
  // a wrong line in the display.
  const auto& [pingSockets, family] = GetParam();
  auto started = SimulatedPath::Start({"20,late:2450,dup:100:50", "100", kAllNoise,
                                       "0,-10,+2,1000,2000", family});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  ASSERT_TRUE(path->AllowPingSockets(pingSockets));

  const auto run = RunIpdnsTrace(*path, family);
  const std::string destination = AddressText(SimulatedPath::Destination(family));
  const auto router = [family](int hop) { return AddressText(SimulatedPath::Router(hop, family)); };
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(WithoutTimes(run.out), "Tracing Route to " + destination + ":\n\n" +
                                       "Hop #\t1\tTIME\t" + router(1) + "\n" +
                                       "Hop #\t2\tTIME\tRequest timed out.\n" +
                                       "Hop #\t3\tTIME\t" + router(3) + "\n" +
                                       "Hop #\t4\tTIME\t" + destination + "\n" +
                                       "\nTrace Route Complete\n");

  // The premises: noise flowed, and a late answer of router 2 and router 3's copy were sent
  // while ipdns still ran.
  const auto log = path->ReadLog();
  const auto count = [&](auto&& which) { return std::count_if(log.begin(), log.end(), which); };
  const auto noise = count([](const LogLine& l) { return l.event == "noise"; });
  RecordProperty("noise_packets", static_cast<int>(noise));
  EXPECT_GT(noise, 0);
  const auto answersWhileRunning = [&](long node) {
    return count([&](const LogLine& l) {
      return l.event == "answer" && l.Number("node") == node && l.at < run.end;
    });
  };
  EXPECT_GE(answersWhileRunning(2), 1) << "late answers of router 2";
  EXPECT_EQ(answersWhileRunning(3), 2) << "answers of router 3";
}

INSTANTIATE_TEST_SUITE_P(BothSocketKinds, HostileTrace,
                         ::testing::Combine(::testing::Values(PingSockets::Everyone,
                                                              PingSockets::Nobody),
                                            ::testing::Values(AddressFamily::Ipv4,
                                                              AddressFamily::Ipv6)),
                         [](const auto& row) {
                           return ::testing::PrintToString(std::get<0>(row.param)) + "_" +
                                  FamilyName(std::get<1>(row.param));
                         });

// On a path where hop 3 answers slowly, later TTLs are probed while its request waits, and the
// destination, once reached, sends for every request in flight echo replies that name it with
// another request's data, or with the data of an earlier run: taken, one would put the
// destination at hop 3 and end the trace there. Root traces over a raw socket, nobody over a
// ping socket.
class StaleRepliesTrace : public ::testing::TestWithParam<netlab::RunnerAndFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

TEST_P(StaleRepliesTrace, IpdnsListsExactlyTheTrueHops) {
  const auto& [run, family] = GetParam();
  auto started = SimulatedPath::Start(
      {"20,20,1500,20", "20", "earlier-run,other-seq,other-data", "0,-5,+2,300,1000", family});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  ASSERT_TRUE(path->AllowPingSockets(run.pingGroups));

  const auto trace = RunIpdnsTrace(*path, family, run.identity);
  const std::string destination = AddressText(SimulatedPath::Destination(family));
  const auto router = [family](int hop) { return AddressText(SimulatedPath::Router(hop, family)); };
  EXPECT_EQ(trace.exitCode, 0) << trace.out;
  EXPECT_EQ(WithoutTimes(trace.out), "Tracing Route to " + destination + ":\n\n" +
                                         "Hop #\t1\tTIME\t" + router(1) + "\n" +
                                         "Hop #\t2\tTIME\t" + router(2) + "\n" +
                                         "Hop #\t3\tTIME\t" + router(3) + "\n" +
                                         "Hop #\t4\tTIME\t" + router(4) + "\n" +
                                         "Hop #\t5\tTIME\t" + destination + "\n" +
                                         "\nTrace Route Complete\n");

  // The premise: while hop 3's request waited, stale replies naming it came.
  const auto log = path->ReadLog();
  const auto hop3 = std::find_if(log.begin(), log.end(), [&](const LogLine& l) {
    return IsOurProbe(l, family) && l.Number("ttl") == 3;
  });
  ASSERT_NE(hop3, log.end());
  const long hop3Seq = hop3->Number("seq");
  const auto naming = std::count_if(log.begin(), log.end(), [&](const LogLine& l) {
    return l.event == "noise" && l.fields.at("kind") == "other-seq" && l.at > hop3->at &&
           l.at < trace.end && l.Number("seq") != hop3Seq;
  });
  EXPECT_GT(naming, 0) << "replies naming hop 3's request, sent about later requests";
}

INSTANTIATE_TEST_SUITE_P(
    RootAndNobody, StaleRepliesTrace,
    netlab::RootAndNobodyOnBothFamilies(), netlab::RowAndFamilyName());

}  // namespace
}  // namespace netsim
