#include "toolkit/memory_toolkit.h"

#include <poll.h>

#include <cerrno>

#include "toolkit/application_title.h"

namespace toolkit {

std::string MemoryToolkit::Text(Control control) const {
  return texts_[static_cast<std::size_t>(control)];
}

void MemoryToolkit::SetText(Control control, std::string_view text) {
  std::string& slot = texts_[static_cast<std::size_t>(control)];
  std::string before = std::move(slot);
  slot.assign(text);
  if (onTextChanged) onTextChanged(control, before, slot);
}

void MemoryToolkit::ShowMessage(std::string_view text, MessageIcon icon, std::string_view title) {
  messages_.push_back({std::string(text), icon, std::string(title)});
  if (onMessage) onMessage(messages_.back());
}

void MemoryToolkit::DoEvents() {
  ++eventRounds_;
  if (onEvents) onEvents();
}

bool MemoryToolkit::WaitForReadable(int fd, std::chrono::steady_clock::time_point deadline,
                                    const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  ++waits_;
  if (onWait) onWait();
  while (!stop.load()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    timespec remaining{};
    const timespec* timeout = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
      remaining = {static_cast<time_t>(left.count() / 1'000'000'000),
                   static_cast<long>(left.count() % 1'000'000'000)};
      timeout = &remaining;
    }
    pollfd watched[2] = {{fd, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    const int ready = ::ppoll(watched, wakeDescriptor >= 0 ? 2 : 1, timeout, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && watched[0].revents != 0) return true;
    if (ready > 0) return false;  // woken: the run is to stop
  }
  return false;
}

std::string MemoryToolkit::ApplicationTitle() const { return kApplicationTitle; }

}  // namespace toolkit
