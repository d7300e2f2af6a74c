#pragma once

#include <string>

#include "tracing/trace_observer.h"

namespace app {

// The lines of `ipdns trace --extensions`: hears each hop as the run reports it, just before
// the hop's line goes to the display, and keeps that hop's extension lines until the display
// stream has written the line they go under (DisplayStream::after).
class ExtensionPrinter final : public tracing::TraceObserver {
 public:
  void Started(const tracing::TraceStart&) override {}
  void Hop(const tracing::HopRecord& hop) override;
  void Ended(const tracing::TraceEnd&) override {}

  // The lines kept, each ending in a line break, and none kept any more.
  [[nodiscard]] std::string TakeLines();

 private:
  std::string pending_;
};

}  // namespace app
