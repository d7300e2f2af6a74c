/*
 * Parses the text of an extension plan: comma-separated items, each a hop number, a colon and one
 * setting, merged into that hop's RouterExtensions. Split and Number do the tokenising and strict
 * decimal reading that AddItem and ParseExtensions share. The first bad item stops parsing and
 * produces a message.
 */
#include "netsim/extension_plan.h"

#include <charconv>

namespace netsim {

namespace {

// Labels are 20 bits wide, so the largest is 1048575.
constexpr std::uint32_t kMaxLabel = (1u << 20) - 1;
// A name sub-object holds at most 63 bytes of name.
constexpr std::size_t kMaxNameLength = 63;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    // When no separator is left, end - start is huge and substr takes the rest; an empty text
    // yields one empty part.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::uint32_t> Number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Signs, trailing characters and values beyond 32 bits all yield nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool AddItem(std::string_view item, RouterExtensions& router) {
  if (item == "bad-checksum" || item == "no-length") {
    (item == "bad-checksum" ? router.badChecksum : router.withoutLength) = true;
    return true;
  }
  if (item.starts_with("mpls=")) {
    for (const auto text : Split(item.substr(5), '/')) {
      const auto label = Number(text);
      if (!label || *label > kMaxLabel) return false;
      router.labels.push_back(*label);
    }
    return true;
  }
  if (item.starts_with("iface=")) {
    const auto parts = Split(item.substr(6), '/');
    if (parts.size() != 3 || parts[0].empty() || parts[0].size() > kMaxNameLength) return false;
    const auto index = Number(parts[1]);
    const auto mtu = Number(parts[2]);
    if (!index || !mtu) return false;
    // A later iface item for the same hop replaces this one, while mpls labels append.
    router.incoming = RouterInterface{std::string(parts[0]), *index, *mtu};
    return true;
  }
  return false;
}

}  // namespace

std::optional<ExtensionPlan> ParseExtensions(std::string_view text, std::string& problem) {
  ExtensionPlan plan;
  for (const auto item : Split(text, ',')) {
    const auto colon = item.find(':');
    const auto hop = Number(item.substr(0, colon));
    if (colon == std::string_view::npos || !hop || *hop == 0 ||
        !AddItem(item.substr(colon + 1), plan[*hop])) {
      problem = "bad extension \"" + std::string(item) +
                "\": HOP:mpls=LABEL[/LABEL...], HOP:iface=NAME/INDEX/MTU, HOP:bad-checksum or "
                "HOP:no-length";
      return std::nullopt;
    }
  }
  return plan;
}

}  // namespace netsim
