#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace netsim {

// Answers waiting for their time, earliest first: any number may be outstanding at once.
class AnswerSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    Clock::time_point due;
    std::uint64_t order = 0;  // answers due at the same time leave in the order they were added
    std::vector<std::byte> datagram;
    std::string note;  // what the log says when it leaves
  };

  void Add(Clock::time_point due, std::vector<std::byte> datagram, std::string note);
  [[nodiscard]] std::optional<Clock::time_point> NextDue() const;
  // Removes and returns every answer due at or before `now`, in the order they fall due.
  [[nodiscard]] std::vector<Entry> TakeDue(Clock::time_point now);
  [[nodiscard]] std::size_t size() const { return heap_.size(); }

 private:
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  std::uint64_t added_ = 0;
};

}  // namespace netsim
