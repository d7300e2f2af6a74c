#include "app/display_stream.h"

#include <string>

#include "app/checked_output.h"
#include "tracing/trace_display.h"

namespace app {

namespace {

constexpr char kTerminalLineBreak = '\n';

}  // namespace

void DisplayStream::Attach(toolkit::MemoryToolkit& ui) {
  // A display that is replaced starts afresh (the run clears it, then writes its header): the
  // new text is written whole, as each appended piece is.
  ui.onTextChanged = [this](toolkit::Control control, toolkit::MemoryToolkit::Change,
                            std::string_view text) {
    if (control != toolkit::Control::text4) return;
    Write(text);
    if (after) Write(after());
  };
}

void DisplayStream::Write(std::string_view piece) {
  // A terminal ends lines with '\n' alone.
  std::string text;
  text.reserve(piece.size());
  for (std::size_t at = 0; at < piece.size();) {
    if (piece.substr(at).starts_with(toolkit::kDisplayLineBreak)) {
      text.push_back(kTerminalLineBreak);
      at += toolkit::kDisplayLineBreak.size();
    } else {
      text.push_back(piece[at++]);
    }
  }
  if (text.empty()) return;
  // A failed write is kept for the report at exit, and whoever listens ends the run: what it
  // would show later could not be written either.
  if (!WriteOut(out_, text) && onFailure) onFailure();
  lineOpen_ = text.back() != kTerminalLineBreak;
}

void DisplayStream::Finish() {
  if (!lineOpen_) return;
  WriteOut(out_, std::string_view(&kTerminalLineBreak, 1));
  lineOpen_ = false;
}

}  // namespace app
