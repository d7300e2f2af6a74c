#include "platform/system/trimmed.h"

namespace platform {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last non-blank, inclusive: "  ab " gives "ab".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace platform
