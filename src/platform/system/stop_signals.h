#pragma once

#include <atomic>

namespace platform {

// SIGINT and SIGTERM taken as a request to stop: each sets a flag and makes a descriptor
// readable, so that a wait in ppoll also ends for one that came just before it began. The
// interrupted call is not restarted.
class StopSignals {
 public:
  // Installs the handlers, once per process, and returns the process's request.
  static const StopSignals& Install();

  [[nodiscard]] const std::atomic<bool>& requested() const;
  // Readable from the first signal on; -1 when no descriptor could be made.
  [[nodiscard]] int descriptor() const;

 private:
  StopSignals() = default;
};

}  // namespace platform
