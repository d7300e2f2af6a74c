/*
 * Exercises the text form of node plans and checks what it yields. ParseNode reads one node's
 * answers, separated by '|', with options such as cycle and lose:N after '/', and reports any
 * failure through its problem string. ForProbe picks the answer for a probe's index among that
 * node's probes. ParseRouters splits a comma-separated router list and expands each "*N" repeat.
 * ParseBalancedHops reads a "first-last" span of hops.
 */
#include "netsim/path_plan.h"

#include <gtest/gtest.h>

namespace netsim {
namespace {

using std::chrono::milliseconds;

// Each AnswerPlan is compared in the order style, delay, copies, spacing between copies: a bare
// number or "late:" sets the delay, "dup" makes two copies, and a silent answer has no delay.
TEST(ParseNode, ReadsEveryKindOfAnswer) {
  struct Case {
    const char* text;
    std::vector<AnswerPlan> expected;
  };
  const Case cases[] = {
      {"5", {{AnswerStyle::Normal, milliseconds{5}, 1, milliseconds{0}}}},
      {"late:3000", {{AnswerStyle::Normal, milliseconds{3000}, 1, milliseconds{0}}}},
      {"silent", {{AnswerStyle::Silent, milliseconds{0}, 1, milliseconds{0}}}},
      {"dup:5", {{AnswerStyle::Normal, milliseconds{5}, 2, milliseconds{0}}}},
      {"dup:5:300", {{AnswerStyle::Normal, milliseconds{5}, 2, milliseconds{300}}}},
      {"unreach:7", {{AnswerStyle::Unreachable, milliseconds{7}, 1, milliseconds{0}}}},
      {"late:2600|500|silent",
       {{AnswerStyle::Normal, milliseconds{2600}, 1, milliseconds{0}},
        {AnswerStyle::Normal, milliseconds{500}, 1, milliseconds{0}},
        {AnswerStyle::Silent, milliseconds{0}, 1, milliseconds{0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto node = ParseNode(c.text, problem);
    ASSERT_TRUE(node) << problem;
    EXPECT_EQ(node->answers, c.expected);
  }
}

// Every rejected text must also leave a non-empty problem, so a caller can always say why. The
// list covers empty answers ("5||5", "5|/cycle"), a delay above the accepted maximum ("60001"),
// trailing separators, and loss that is not a whole percent from 0 to 100.
TEST(ParseNode, RejectsBadText) {
  for (const char* text : {"", "fast", "-1", "5ms", "late", "late:", "dup:5:", "dup:5:1:2",
                           "silent:5", "5:3", "60001", "5||5", "5/", "/cycle", "5/cycles",
                           "5/lose", "5/lose:", "5/lose:101", "5/lose:-1", "5/lose:3.5",
                           "5|/cycle"}) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_FALSE(ParseNode(text, problem));
    EXPECT_FALSE(problem.empty());
  }
}

TEST(NodePlan, SuccessiveProbesTakeSuccessiveAnswersAndTheLastRepeats) {
  std::string problem;
  const auto node = ParseNode("1|2|3", problem);
  ASSERT_TRUE(node);
  // With three answers, probes 0 to 2 take them in turn, and probe 3 and later all reuse the last
  // one, 3 ms.
  for (const auto& [probe, delay] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 3}, {10, 3}}) {
    EXPECT_EQ(node->ForProbe(static_cast<std::size_t>(probe)).delay, milliseconds{delay})
        << "probe " << probe;
  }
}

TEST(ParseNode, ReadsOptionsAfterTheAnswers) {
  struct Case {
    const char* text;
    std::size_t answers;
    bool cycle;
    int losePercent;
  };
  const Case cases[] = {
      {"5", 1, false, 0},
      {"5|silent/cycle", 2, true, 0},
      {"5/lose:30", 1, false, 30},
      {"silent/lose:100", 1, false, 100},
      {"5|9|silent/lose:0/cycle", 3, true, 0},
      {"dup:5:300/cycle/lose:7", 1, true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto node = ParseNode(c.text, problem);
    ASSERT_TRUE(node) << problem;
    EXPECT_EQ(node->answers.size(), c.answers);
    EXPECT_EQ(node->cycle, c.cycle);
    EXPECT_EQ(node->losePercent, c.losePercent);
  }
}

TEST(NodePlan, ACycleStartsOverAfterTheLastAnswer) {
  std::string problem;
  const auto node = ParseNode("1|2|3/cycle", problem);
  ASSERT_TRUE(node) << problem;
  // With cycle the answer index wraps: probe 3 takes answer 0 (1 ms), probe 4 answer 1, and probe
  // 11 takes 11 mod 3 = 2 (3 ms).
  for (const auto& [probe, delay] : {std::pair{0, 1}, {2, 3}, {3, 1}, {4, 2}, {11, 3}}) {
    EXPECT_EQ(node->ForProbe(static_cast<std::size_t>(probe)).delay, milliseconds{delay})
        << "probe " << probe;
  }
}

TEST(ParseRouters, ExpandsRepeatsInOrder) {
  std::string problem;
  // Expands to six routers: two of "2", one "silent", two of "dup:5" and one "7".
  const auto routers = ParseRouters("2*2,silent,dup:5*2,7", problem);
  ASSERT_TRUE(routers) << problem;
  ASSERT_EQ(routers->size(), 6u);
  const AnswerStyle styles[] = {AnswerStyle::Normal, AnswerStyle::Normal, AnswerStyle::Silent,
                                AnswerStyle::Normal, AnswerStyle::Normal, AnswerStyle::Normal};
  const int delays[] = {2, 2, 0, 5, 5, 7};
  const int copies[] = {1, 1, 1, 2, 2, 1};
  for (std::size_t i = 0; i < routers->size(); ++i) {
    SCOPED_TRACE("router " + std::to_string(i + 1));
    const auto& answer = (*routers)[i].answers.at(0);
    EXPECT_EQ(answer.style, styles[i]);
    EXPECT_EQ(answer.delay, milliseconds{delays[i]});
    EXPECT_EQ(answer.copies, copies[i]);
  }
  // Unlike ParseNode, an empty router list is valid and yields no routers.
  EXPECT_TRUE(ParseRouters("", problem)->empty());

  // A repeat count applies to the whole node text including its options, so both copies carry
  // lose:30 and cycle.
  const auto lossy = ParseRouters("5|silent/cycle/lose:30*2,5", problem);
  ASSERT_TRUE(lossy) << problem;
  ASSERT_EQ(lossy->size(), 3u);
  EXPECT_EQ((*lossy)[1].losePercent, 30) << "options repeat with their node";
  EXPECT_TRUE((*lossy)[1].cycle);
  EXPECT_EQ((*lossy)[2].losePercent, 0);
}

TEST(ParseRouters, RejectsBadListsAndTooManyRouters) {
  // The router cap counts the whole list: "5*200,5*55" fails like "5*255" does, because the total
  // reaches 255.
  for (const char* text : {"5,", ",5", "5*0", "5*", "5*x", "5*255", "5*200,5*55"}) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_FALSE(ParseRouters(text, problem));
    EXPECT_FALSE(problem.empty());
  }
  std::string problem;
  // 254 routers is the most accepted, which equals kMaxRouters.
  EXPECT_EQ(ParseRouters("5*254", problem)->size(), kMaxRouters);
}

TEST(ParseBalancedHops, ReadsASpanOfHopsInOrder) {
  std::string problem;
  // The span is inclusive and may be a single hop; both ends must lie within 1 to 254, with the
  // first not after the last.
  EXPECT_EQ(ParseBalancedHops("2-7", problem), (BalancedHops{2, 7})) << problem;
  EXPECT_EQ(ParseBalancedHops("5-5", problem), (BalancedHops{5, 5})) << problem;
  EXPECT_EQ(ParseBalancedHops("1-254", problem), (BalancedHops{1, 254})) << problem;
  for (const char* text : {"", "2", "7-2", "0-3", "2-255", "2-", "-7", "2-7-9", "a-b"}) {
    SCOPED_TRACE(text);
    // The problem is cleared before each bad text, so the non-empty check reflects that call
    // alone.
    problem.clear();
    EXPECT_FALSE(ParseBalancedHops(text, problem));
    EXPECT_FALSE(problem.empty());
  }
}

}  // namespace
}  // namespace netsim
