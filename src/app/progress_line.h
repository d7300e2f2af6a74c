#pragma once

#include <cstdio>
#include <string_view>

namespace app {

// One line of progress for a person who waits at a terminal, rewritten in place; nothing at all
// when the stream is not a terminal, so that logs and pipes get only what they asked for.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(std::string_view text);
  // Removes the line, leaving the cursor where it began.
  void Clear();

 private:
  std::FILE* out_;
  bool terminal_;
  bool shown_ = false;
};

}  // namespace app
