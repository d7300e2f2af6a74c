#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netsim/extension_plan.h"
#include "platform/address/ip_address.h"

// What each node of a simulated path does with the probes that reach it. A node is a router
// (answers with time exceeded when a probe's TTL runs out there) or the destination (answers
// echo requests with echo replies and other datagrams with port unreachable).
namespace netsim {

using Millis = std::chrono::milliseconds;

enum class AnswerStyle {
  Normal,       // the answer the node would give: time exceeded, echo reply or port unreachable
  Silent,       // no answer at all
  Unreachable,  // host unreachable instead of the normal answer
};

// How a node answers one probe: what it sends, after how long, and how many copies.
struct AnswerPlan {
  AnswerStyle style = AnswerStyle::Normal;
  Millis delay{0};
  int copies = 1;
  Millis gap{0};  // between copies

  bool operator==(const AnswerPlan&) const = default;
};

// Successive probes that reach a node take successive plans; the last one repeats, or with
// `cycle` the plans start over (a router that answers every second probe: "5|silent/cycle").
// A router with `losePercent` drops that share of the probes it forwards onward, drawn per
// probe (see LinkLoss); the answers that come back through it are never dropped.
struct NodePlan {
  std::vector<AnswerPlan> answers;
  bool cycle = false;
  int losePercent = 0;

  [[nodiscard]] const AnswerPlan& ForProbe(std::size_t index) const;
  bool operator==(const NodePlan&) const = default;
};

// Hops `first` to `last` sit behind a load balancer that splits traffic per flow over two
// branches of routers, which rejoin after `last`: a probe whose TTL runs out there is answered
// by the router of its flow's branch.
struct BalancedHops {
  std::size_t first = 0;
  std::size_t last = 0;

  bool operator==(const BalancedHops&) const = default;
};

struct PathPlan {
  std::vector<NodePlan> routers;  // routers[k - 1] answers probes whose TTL runs out at hop k
  NodePlan destination;
  std::optional<BalancedHops> balanced = {};
  // What routers add to their time-exceeded errors; the others add nothing.
  ExtensionPlan extensions = {};
  std::uint64_t lossSeed = 1;  // the same seed drops the same probes on every run
  // Router k answers from routerSources[k - 1] where that is given, instead of its address in
  // the benchmarking range (RouterAddress): a path whose routers have public addresses. They
  // are made up inside the path; nothing is ever sent to them.
  std::vector<platform::IpAddress> routerSources = {};
};

// Routers can sit at TTL 1..254 so that the destination still has a TTL of its own.
inline constexpr std::size_t kMaxRouters = 254;

// Parses one node: ANSWER('|'ANSWER)*('/'OPTION)*, each ANSWER one of
//   MS            answer after MS milliseconds
//   late:MS       the same; names an answer meant to come after the prober gave up
//   silent        no answer
//   dup:MS[:GAP]  answer after MS, and a second copy GAP milliseconds later (default 0)
//   unreach:MS    host unreachable after MS
// and each OPTION one of
//   cycle         the answers start over after the last one instead of repeating it
//   lose:PCT      drop PCT percent (0 to 100) of the probes the node forwards onward
// Returns nullopt and sets `problem` on bad text.
std::optional<NodePlan> ParseNode(std::string_view text, std::string& problem);

// Parses a comma-separated list of routers; `NODE*COUNT` repeats a node. Empty text is a path
// without routers.
std::optional<std::vector<NodePlan>> ParseRouters(std::string_view text, std::string& problem);

// Parses a comma-separated list of addresses of `family`, the sources of routers 1, 2, ...
// Returns nullopt and sets `problem` on bad text.
std::optional<std::vector<platform::IpAddress>> ParseRouterSources(std::string_view text,
                                                                   platform::AddressFamily family,
                                                                   std::string& problem);

// Parses FIRST-LAST, the hops of a balanced span: 1 <= FIRST <= LAST <= 254. Returns nullopt
// and sets `problem` on bad text.
std::optional<BalancedHops> ParseBalancedHops(std::string_view text, std::string& problem);

}  // namespace netsim
