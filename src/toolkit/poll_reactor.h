#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/reactor.h"

namespace toolkit {

// The event loop of the headless command and of tests: descriptor watches and timers served by
// ppoll on the calling thread. With TimeSource::Virtual its clock stands still while anything is
// ready and jumps to the next timer when nothing is, so that waits of seconds take no time.
class PollReactor final : public Reactor {
 public:
  enum class TimeSource { Steady, Virtual };

  explicit PollReactor(TimeSource time = TimeSource::Steady);
  ~PollReactor() override;
  PollReactor(const PollReactor&) = delete;
  PollReactor& operator=(const PollReactor&) = delete;

  [[nodiscard]] Handle WatchReadable(int fd, std::function<void()> ready) override;
  [[nodiscard]] Handle StartTimer(Clock::time_point deadline, std::function<void()> due) override;
  [[nodiscard]] Handle Post(std::function<void()> next) override;
  [[nodiscard]] Clock::time_point Now() const override;

  // Handles events until `finished` says so or nothing is registered any more.
  void Run(const std::function<bool()>& finished);
  // Handles one round: what is posted, what is ready, and what is due (waiting for the next of
  // them when nothing is, at most `atMost` of real time when given). False when nothing is
  // registered.
  bool RunOnce(std::optional<Clock::duration> atMost = std::nullopt);

  // How many callbacks are registered.
  [[nodiscard]] std::size_t Registered() const { return entries_.size(); }

 private:
  enum class Kind { Watch, Timer, Posted };
  struct Entry {
    Kind kind;
    int fd = -1;
    Clock::time_point deadline{};
    std::shared_ptr<std::function<void()>> call;
  };
  class Registration;

  Handle Add(Entry entry);
  void Remove(std::uint64_t id) { entries_.erase(id); }
  // Calls the entry `id` if it is still registered; a one-shot entry goes first.
  void Fire(std::uint64_t id);
  [[nodiscard]] bool AnyOf(Kind kind) const;

  // The parts of a round, in their order. Runs what was posted before the round; true when
  // anything was.
  bool FirePosted();
  [[nodiscard]] std::optional<Clock::time_point> NextDeadline() const;
  // How long a round with nothing posted or due may wait for a watch: until the next timer (on
  // a virtual clock not at all, as the clock then jumps to it), for ever (none) without one,
  // and never beyond `atMost`.
  [[nodiscard]] std::optional<Clock::duration> WaitLimit(
      std::optional<Clock::time_point> nextDeadline, std::optional<Clock::duration> atMost) const;
  // One ppoll over the watched descriptors for up to `blockFor` (none: for ever), then the
  // watches that are ready; ppoll's result, with its errno.
  int PollWatches(std::optional<Clock::duration> blockFor);
  // The timers that are due, earliest first.
  void FireDue();

  TimeSource time_;
  Clock::time_point virtualNow_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Entry> entries_;
  // Shared with the handles, which may outlive the loop.
  std::shared_ptr<PollReactor*> self_;
};

}  // namespace toolkit
