#include "app/progress_line.h"

#include <unistd.h>

#include <string>

namespace app {

namespace {
// Back to the line's start, and the line cleared from there.
constexpr std::string_view kRewind = "\r\x1b[K";
}  // namespace

ProgressLine::ProgressLine(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) == 1) {}

void ProgressLine::Show(std::string_view text) {
  if (!terminal_) return;
  std::string line(kRewind);
  line += text;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  shown_ = false;
  std::fwrite(kRewind.data(), 1, kRewind.size(), out_);
  std::fflush(out_);
}

}  // namespace app
