#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "toolkit/memory_toolkit.h"

namespace app {

// Mirrors the in-memory trace display onto a stream as it grows: each appended piece is written
// and flushed at once, with the display's CR LF turned into LF. Writes go through WriteOut
// (app/checked_output.h): once one fails, nothing more is written, and CloseOut tells why.
class DisplayStream {
 public:
  explicit DisplayStream(std::FILE* out) : out_(out) {}
  void Attach(toolkit::MemoryToolkit& ui);
  // Writes `text`, which the display shows next.
  void Write(std::string_view text);
  // Ends the last line when the display did not.
  void Finish();

  // Called when a write fails.
  std::function<void()> onFailure;
  // Asked after each piece is written for text to follow it at once; empty for none.
  std::function<std::string()> after;

 private:
  std::FILE* out_;
  bool lineOpen_ = false;
};

}  // namespace app
