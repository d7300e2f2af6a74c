/*
 * Holds forged answers in a heap ordered by due time, then by insertion count; Add pushes, NextDue
 * peeks and TakeDue drains whatever is due.
 */
#include "netsim/answer_schedule.h"

namespace netsim {

void AnswerSchedule::Add(Clock::time_point due, std::vector<std::byte> datagram,
                         std::string note) {
  heap_.push(Entry{due, added_++, std::move(datagram), std::move(note)});
}

std::optional<AnswerSchedule::Clock::time_point> AnswerSchedule::NextDue() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.top().due;
}

std::vector<AnswerSchedule::Entry> AnswerSchedule::TakeDue(Clock::time_point now) {
  std::vector<Entry> due;
  while (!heap_.empty() && heap_.top().due <= now) {
    // The top is copied because priority_queue only gives const access to it.
    due.push_back(heap_.top());
    heap_.pop();
  }
  return due;
}

}  // namespace netsim
