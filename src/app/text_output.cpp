#include "app/text_output.h"

#include <utility>

#include "app/checked_output.h"
#include "tracing/extension_lines.h"
#include "tracing/rounds_record.h"
#include "tracing/text_report.h"
#include "tracing/trace_display.h"

namespace app {

namespace {

constexpr char kTerminalLineBreak = '\n';

}  // namespace

void TextOutput::Attach(toolkit::MemoryToolkit& ui) {
  // A display that is replaced starts afresh (the run clears it, then writes its header): the
  // new text is written whole, as each appended piece is.
  ui.onTextChanged = [this](toolkit::Control control, toolkit::MemoryToolkit::Change,
                            std::string_view text) {
    if (control != toolkit::Control::text4) return;
    const std::string ownerEnd = std::exchange(ownerEnd_, {});
    if (!ownerEnd.empty() && text.ends_with(toolkit::kDisplayLineBreak)) {
      text.remove_suffix(toolkit::kDisplayLineBreak.size());
      Write(std::string(text) + ownerEnd + std::string(toolkit::kDisplayLineBreak));
    } else {
      Write(text);
    }
    Write(std::exchange(pending_, {}));
  };
}

void TextOutput::Hop(const tracing::HopRecord& hop) {
  pending_.clear();
  ownerEnd_.clear();
  if (owners_ && hop.reply) {
    if (const auto owner = owners_->Find(hop.reply->address)) {
      ownerEnd_ = "\t" + platform::OwnerText(*owner);
    }
  }
  if (extensions_ == ExtensionLines::Left || !hop.reply) return;
  for (const auto& line : tracing::ExtensionLines(hop.reply->extensions)) {
    pending_.append(line).push_back(kTerminalLineBreak);
  }
}

void TextOutput::EndLine() {
  if (lineOpen_) Write(std::string_view(&kTerminalLineBreak, 1));
}

void TextOutput::Ended(const tracing::TraceEnd&, const tracing::RoundsRecord* rounds) {
  EndLine();
  Write(tracing::RoundsReport(rounds, owners_));
}

void TextOutput::Write(std::string_view piece) {
  // A terminal ends lines with '\n' alone.
  const std::string text = tracing::TerminalText(piece);
  if (text.empty()) return;
  // A failed write is kept for the report at exit, and whoever listens ends the run: what it
  // would show later could not be written either.
  if (!WriteOut(out_, text) && onFailure) onFailure();
  lineOpen_ = text.back() != kTerminalLineBreak;
}

}  // namespace app
