#include "app/display_stream.h"

#include <string>

namespace app {

void DisplayStream::Attach(toolkit::MemoryToolkit& ui) {
  ui.onTextChanged = [this](toolkit::Control control, std::string_view before,
                            std::string_view after) {
    if (control == toolkit::Control::text4) Write(before, after);
  };
}

void DisplayStream::Write(std::string_view before, std::string_view after) {
  // A display replaced rather than extended is written whole.
  std::string_view piece = after.starts_with(before) ? after.substr(before.size()) : after;
  std::string text;
  text.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') continue;
    text.push_back(piece[i]);
  }
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  lineOpen_ = text.back() != '\n';
}

void DisplayStream::Finish() {
  if (!lineOpen_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  lineOpen_ = false;
}

}  // namespace app
