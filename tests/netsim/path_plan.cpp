/*
 * Parses the text form of a path plan: nodes with their answer lists and options, router lists
 * with repeat counts, balanced hop spans and router source addresses. Each parser stops at the
 * first bad piece, returning nullopt and writing a message into `problem`. ParseRouters hands each
 * item to ParseNode, which splits off '/' options and splits the rest on '|' into answers for
 * ParseAnswer. Every number goes through Number with an upper bound. NodePlan::ForProbe picks a
 * node's answer plan by how many probes the node has already handled.
 */
#include "netsim/path_plan.h"

#include <algorithm>
#include <charconv>

namespace netsim {

namespace {

// No plan needs more than a minute; a bigger number is a typing error.
constexpr long kMaxDelayMs = 60'000;
constexpr long kMaxPercent = 100;

// Always returns at least one part, so callers may read element 0 without checking.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Rejects empty text, trailing characters, a sign (from_chars takes no '+'; '-' gives a negative
// value), overflow (reported through `error`) and values above `max`.
std::optional<long> Number(std::string_view text, long max) {
  long value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || value < 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

// The fields are the ':' pieces of one answer. The field count is checked only at the end, so any
// extra field is caught there: "silent:5" has 2 fields against 1 expected and "late:5:7" has 3
// against 2, which gives "a field too many".
std::optional<AnswerPlan> ParseAnswer(std::string_view text, std::string& problem) {
  const auto fields = Split(text, ':');
  const auto delayField = [&](std::size_t i) -> std::optional<Millis> {
    if (i >= fields.size()) return std::nullopt;
    const auto ms = Number(fields[i], kMaxDelayMs);
    if (!ms) return std::nullopt;
    return Millis{*ms};
  };

  AnswerPlan plan;
  const std::string_view word = fields[0];
  std::size_t expectedFields = 2;
  if (word == "silent") {
    plan.style = AnswerStyle::Silent;
    expectedFields = 1;
  } else if (word == "late" || word == "unreach" || word == "dup") {
    if (word == "unreach") plan.style = AnswerStyle::Unreachable;
    const auto delay = delayField(1);
    if (!delay) {
      problem = "\"" + std::string(text) + "\" needs a delay in milliseconds after the colon";
      return std::nullopt;
    }
    plan.delay = *delay;
    if (word == "dup") {
      plan.copies = 2;
      // With exactly three fields the third is the gap; "dup:5" keeps gap 0, so both copies leave
      // together. "dup:5:7:9" skips the gap and then fails the count check, 4 against 2.
      if (fields.size() == 3) {
        const auto gap = delayField(2);
        if (!gap) {
          problem = "\"" + std::string(text) + "\" has a bad gap";
          return std::nullopt;
        }
        plan.gap = *gap;
        expectedFields = 3;
      }
    }
  } else {
    // No known word, so the whole answer must be a bare delay.
    const auto delay = delayField(0);
    if (!delay) {
      problem = "\"" + std::string(text) + "\" is neither a delay in milliseconds nor a known word";
      return std::nullopt;
    }
    plan.delay = *delay;
    expectedFields = 1;
  }
  if (fields.size() != expectedFields) {
    problem = "\"" + std::string(text) + "\" has a field too many";
    return std::nullopt;
  }
  return plan;
}

// Applies one '/' option of a node.
bool ParseOption(std::string_view text, NodePlan& node, std::string& problem) {
  constexpr std::string_view kLose = "lose:";
  if (text == "cycle") {
    node.cycle = true;
    return true;
  }
  // "lose:" followed by a bad or out-of-range number falls through to the shared message below.
  if (text.starts_with(kLose)) {
    const auto percent = Number(text.substr(kLose.size()), kMaxPercent);
    if (percent) {
      node.losePercent = static_cast<int>(*percent);
      return true;
    }
  }
  problem = "\"" + std::string(text) + "\" is neither cycle nor lose:PERCENT (0 to 100)";
  return false;
}

}  // namespace

// `answers` must not be empty; ParseNode never returns a node without answers. Example with
// answers A|B|C and index 4: with cycle 4 % 3 = 1 picks B; without it min(4, 2) = 2 picks C, the
// last, repeated.
const AnswerPlan& NodePlan::ForProbe(std::size_t index) const {
  return answers[cycle ? index % answers.size() : std::min(index, answers.size() - 1)];
}

std::optional<NodePlan> ParseNode(std::string_view text, std::string& problem) {
  const auto parts = Split(text, '/');
  NodePlan node;
  for (const auto part : Split(parts[0], '|')) {
    const auto answer = ParseAnswer(part, problem);
    if (!answer) return std::nullopt;
    node.answers.push_back(*answer);
  }
  // Options apply in order, so with two lose options the later percentage wins.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!ParseOption(parts[i], node, problem)) return std::nullopt;
  }
  return node;
}

std::optional<std::vector<NodePlan>> ParseRouters(std::string_view text, std::string& problem) {
  std::vector<NodePlan> routers;
  if (text.empty()) return routers;
  for (const auto item : Split(text, ',')) {
    // The last '*' splits the item: "5|silent*3" is node "5|silent" three times. Without a star,
    // substr(0, npos) passes the whole item to ParseNode.
    const auto star = item.rfind('*');
    std::size_t count = 1;
    if (star != std::string_view::npos) {
      const auto n = Number(item.substr(star + 1), static_cast<long>(kMaxRouters));
      if (!n || *n == 0) {
        problem = "\"" + std::string(item) + "\" needs a repeat count of 1 to 254 after '*'";
        return std::nullopt;
      }
      count = static_cast<std::size_t>(*n);
    }
    const auto node = ParseNode(item.substr(0, star), problem);
    if (!node) return std::nullopt;
    // The limit is checked after each item, so it caps the total over all items: "5*200,silent*60"
    // fails on the second item.
    routers.insert(routers.end(), count, *node);
    if (routers.size() > kMaxRouters) {
      problem = "a path has at most 254 routers";
      return std::nullopt;
    }
  }
  return routers;
}

std::optional<BalancedHops> ParseBalancedHops(std::string_view text, std::string& problem) {
  // "3" (one part), "4-2" (out of order) and "0-2" (hop 0) all fail. `hop` is only called when
  // there are exactly two parts.
  const auto parts = Split(text, '-');
  const auto hop = [&](std::size_t i) -> std::optional<std::size_t> {
    const auto n = Number(parts[i], static_cast<long>(kMaxRouters));
    if (!n || *n == 0) return std::nullopt;
    return static_cast<std::size_t>(*n);
  };
  if (parts.size() == 2) {
    const auto first = hop(0);
    const auto last = hop(1);
    if (first && last && *first <= *last) return BalancedHops{*first, *last};
  }
  problem = "\"" + std::string(text) + "\" needs FIRST-LAST, two hops from 1 to 254 in order";
  return std::nullopt;
}

// Empty text gives an empty list. A trailing comma leaves empty text and ends the loop, so "a," is
// accepted as one address.
std::optional<std::vector<platform::IpAddress>> ParseRouterSources(std::string_view text,
                                                                   platform::AddressFamily family,
                                                                   std::string& problem) {
  std::vector<platform::IpAddress> sources;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto address = platform::ParseIpAddress(item);
    // Addresses with a nonzero zone are rejected along with those of the other family.
    if (!address || address->family() != family || address->zone() != 0) {
      problem = "--router-from needs addresses of the path's family, not \"" + std::string(item) + "\"";
      return std::nullopt;
    }
    sources.push_back(*address);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return sources;
}

}  // namespace netsim
