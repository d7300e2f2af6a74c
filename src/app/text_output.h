#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/owners/owners.h"
#include "toolkit/memory_toolkit.h"
#include "tracing/trace_observer.h"

namespace app {

// Whether each hop's extension lines follow its line.
enum class ExtensionLines { Left, Shown };

// The text form of a run on a stream: the trace display mirrored as it grows (each appended
// piece written and flushed at once, CR LF turned into LF), each hop's extension lines under
// its line when asked, and once the run is over the report of the rounds after it. Writes go
// through WriteOut (app/checked_output.h): once one fails, nothing more is written, and
// CloseOut tells why.
class TextOutput final : public tracing::TraceObserver {
 public:
  TextOutput(std::FILE* out, ExtensionLines extensions) : out_(out), extensions_(extensions) {}
  // Mirrors `ui`'s trace display from now on.
  void Attach(toolkit::MemoryToolkit& ui);
  // Ends each answered hop's line with a tab and its address's owner, when `owners` knows it,
  // and gives the rounds table an Owner column.
  void ShowOwners(const platform::Owners* owners) { owners_ = owners; }
  // Ends the display's last line if it is unfinished, so that what is written to the terminal
  // next starts on a line of its own.
  void EndLine();

  void Started(const tracing::TraceStart&) override {}
  // Comes just before the hop's line goes to the display.
  void Hop(const tracing::HopRecord& hop) override;
  void Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) override;

  // Called when a write fails.
  std::function<void()> onFailure;

 private:
  // Writes `text`, which the display shows next.
  void Write(std::string_view text);

  std::FILE* out_;
  ExtensionLines extensions_;
  // The extension lines of the hop whose line comes next.
  std::string pending_;
  const platform::Owners* owners_ = nullptr;
  // What ends the line of the hop whose line comes next, before its line break: a tab and
  // the owner.
  std::string ownerEnd_;
  bool lineOpen_ = false;
};

}  // namespace app
