/*
 * Holds the extension lines of the latest hop heard, one per line, until taken.
 */
#include "app/extension_printer.h"

#include <utility>

#include "tracing/extension_lines.h"

namespace app {

void ExtensionPrinter::Hop(const tracing::HopRecord& hop) {
  // Untaken lines of an earlier hop are dropped, not carried over to this one.
  pending_.clear();
  if (!hop.reply) return;
  for (const auto& line : tracing::ExtensionLines(hop.reply->extensions)) {
    pending_.append(line).push_back('\n');
  }
}

std::string ExtensionPrinter::TakeLines() { return std::exchange(pending_, {}); }

}  // namespace app
