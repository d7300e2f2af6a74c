/*
 * Checks how noise plans are read from text and turned into send times. Kind lists parse into
 * NoiseKind values, and moment lists parse into NoiseMoment values anchored to the probe or to its
 * answer. NoiseOffsets then maps those moments to offsets from the probe, given the answer delay
 * or none.
 */
#include "netsim/noise_plan.h"

#include <gtest/gtest.h>

namespace netsim {
namespace {

using std::chrono::milliseconds;
using From = NoiseMoment::From;

TEST(NoisePlan, KindsParseByNameOrAll) {
  std::string problem;
  EXPECT_EQ(ParseNoiseKinds("all", problem), AllNoiseKinds());
  EXPECT_EQ(ParseNoiseKinds("junk,quote-seq", problem),
            (std::vector<NoiseKind>{NoiseKind::Junk, NoiseKind::QuoteSequence}));
  for (const auto kind : AllNoiseKinds()) {
    SCOPED_TRACE(std::string(NoiseName(kind)));
    EXPECT_EQ(ParseNoiseKinds(NoiseName(kind), problem), std::vector<NoiseKind>{kind});
  }
  // Each of these must fail and leave a reason in `problem`: an empty list, an empty item after a
  // comma, a name in the wrong case, and "all" mixed with a named kind.
  for (const char* bad : {"", "junk,", "Junk", "junk,all"}) {
    SCOPED_TRACE(bad);
    problem.clear();
    EXPECT_FALSE(ParseNoiseKinds(bad, problem));
    EXPECT_NE(problem, "");
  }
}

TEST(NoisePlan, MomentsAreRelativeToTheProbeOrItsAnswer) {
  std::string problem;
  // An unsigned number counts from the probe, a leading "-" counts back from the answer, and a
  // leading "+" counts on from it.
  const auto moments = ParseNoiseMoments("0,-20,+5,1000", problem);
  ASSERT_TRUE(moments) << problem;
  EXPECT_EQ(*moments, (std::vector<NoiseMoment>{{From::Probe, milliseconds{0}},
                                                {From::BeforeAnswer, milliseconds{20}},
                                                {From::AfterAnswer, milliseconds{5}},
                                                {From::Probe, milliseconds{1000}}}));
  for (const char* bad : {"", "-0", "+", "5ms", "60001", "-1,,2", "1.5"}) {
    SCOPED_TRACE(bad);
    problem.clear();
    EXPECT_FALSE(ParseNoiseMoments(bad, problem));
    EXPECT_NE(problem, "");
  }
}

TEST(NoisePlan, OffsetsOfAnAnsweredAndOfASilentProbe) {
  const std::vector<NoiseMoment> moments{{From::Probe, milliseconds{0}},
                                         {From::BeforeAnswer, milliseconds{20}},
                                         {From::AfterAnswer, milliseconds{5}},
                                         {From::Probe, milliseconds{300}}};
  // With the answer at 50 ms, the moment 20 ms before it lands at 50 - 20 = 30, and the moment 5
  // ms after it lands at 55.
  EXPECT_EQ(NoiseOffsets(moments, milliseconds{50}),
            (std::vector<milliseconds>{milliseconds{0}, milliseconds{30}, milliseconds{55},
                                       milliseconds{300}}));
  // An answer sooner than the lead: the noise cannot go out before the probe was seen.
  EXPECT_EQ(NoiseOffsets(moments, milliseconds{10}),
            (std::vector<milliseconds>{milliseconds{0}, milliseconds{0}, milliseconds{15},
                                       milliseconds{300}}));
  // With no answer, only the moments that count from the probe keep an offset.
  EXPECT_EQ(NoiseOffsets(moments, std::nullopt),
            (std::vector<milliseconds>{milliseconds{0}, milliseconds{300}}));
}

}  // namespace
}  // namespace netsim
