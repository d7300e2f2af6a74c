/*
 * Runs a single-threaded event loop over a map of callbacks keyed by a rising id, each a
 * descriptor watch, a timer or a posted call. A round runs the posted calls, then one ppoll over
 * the watches, then the timers that are due, and blocks in ppoll only when nothing is posted or
 * due. Each handle is a Registration that erases its entry when destroyed, reaching the loop
 * through a shared pointer that the loop's destructor sets to null. On a virtual clock an idle
 * round moves the time to the earliest deadline instead of waiting.
 */
#include "toolkit/poll_reactor.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

namespace toolkit {

namespace {

// Negative durations clamp to zero, so a deadline already past gives a zero timeout; 1.5 s becomes
// {1, 500000000}.
timespec ToTimespec(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::max(d, Clock::duration::zero()));
  return {static_cast<time_t>(ns.count() / 1'000'000'000),
          static_cast<long>(ns.count() % 1'000'000'000)};
}

}  // namespace

class PollReactor::Registration final : public Pending {
 public:
  Registration(std::shared_ptr<PollReactor*> loop, std::uint64_t id)
      : loop_(std::move(loop)), id_(id) {}
  ~Registration() override {
    // Null once the loop is destroyed; the handle then has nothing to erase.
    if (*loop_ != nullptr) (*loop_)->Remove(id_);
  }

 private:
  std::shared_ptr<PollReactor*> loop_;
  std::uint64_t id_;
};

PollReactor::PollReactor(TimeSource time)
    : time_(time), virtualNow_(Clock::now()), self_(std::make_shared<PollReactor*>(this)) {}

PollReactor::~PollReactor() { *self_ = nullptr; }

Clock::time_point PollReactor::Now() const {
  return time_ == TimeSource::Virtual ? virtualNow_ : Clock::now();
}

Handle PollReactor::Add(Entry entry) {
  // Ids only grow from 1, so the map's order is registration order, which FirePosted and FireDue
  // keep among equals.
  const std::uint64_t id = nextId_++;
  entries_.emplace(id, std::move(entry));
  return std::make_unique<Registration>(self_, id);
}

Handle PollReactor::WatchReadable(int fd, std::function<void()> ready) {
  return Add({Kind::Watch, fd, {}, std::make_shared<std::function<void()>>(std::move(ready))});
}

Handle PollReactor::StartTimer(Clock::time_point deadline, std::function<void()> due) {
  return Add({Kind::Timer, -1, deadline, std::make_shared<std::function<void()>>(std::move(due))});
}

Handle PollReactor::Post(std::function<void()> next) {
  return Add({Kind::Posted, -1, {}, std::make_shared<std::function<void()>>(std::move(next))});
}

void PollReactor::Fire(std::uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // Held here: the callback may drop its own handle.
  const auto call = found->second.call;
  // Timers and posted calls are one-shot and erased before the call, so a handle dropped inside
  // the callback finds nothing; a watch stays until its handle goes.
  if (found->second.kind != Kind::Watch) entries_.erase(found);
  (*call)();
}

bool PollReactor::AnyOf(Kind kind) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [kind](const auto& entry) { return entry.second.kind == kind; });
}

bool PollReactor::FirePosted() {
  // What was posted before this round runs in it; what its callbacks post runs in the next.
  std::vector<std::uint64_t> posted;
  for (const auto& [id, entry] : entries_) {
    if (entry.kind == Kind::Posted) posted.push_back(id);
  }
  for (const auto id : posted) Fire(id);
  return !posted.empty();
}

std::optional<Clock::time_point> PollReactor::NextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, entry] : entries_) {
    if (entry.kind == Kind::Timer) next = std::min(next.value_or(entry.deadline), entry.deadline);
  }
  return next;
}

std::optional<Clock::duration> PollReactor::WaitLimit(
    std::optional<Clock::time_point> nextDeadline, std::optional<Clock::duration> atMost) const {
  std::optional<Clock::duration> limit;
  if (time_ == TimeSource::Virtual) {
    // Only what the loop itself makes ready counts before the jump: a look, no wait.
    limit = nextDeadline ? std::optional<Clock::duration>(Clock::duration::zero()) : std::nullopt;
  } else if (nextDeadline) {
    // A deadline already past gives a negative limit, which ToTimespec clamps to zero.
    limit = *nextDeadline - Clock::now();
  }
  // `atMost` caps any limit and alone turns an endless wait into a bounded one.
  if (atMost) limit = std::min(limit.value_or(*atMost), *atMost);
  return limit;
}

int PollReactor::PollWatches(std::optional<Clock::duration> blockFor) {
  std::vector<pollfd> watched;
  std::vector<std::uint64_t> watchIds;
  for (const auto& [id, entry] : entries_) {
    if (entry.kind != Kind::Watch) continue;
    watched.push_back({entry.fd, POLLIN, 0});
    watchIds.push_back(id);
  }
  timespec timeout = ToTimespec(blockFor.value_or(Clock::duration::zero()));
  const timespec* wait = blockFor ? &timeout : nullptr;
  const int ready = ::ppoll(watched.data(), watched.size(), wait, nullptr);
  if (ready > 0) {
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // Fire looks the id up again, as an earlier callback in this round may have removed this
      // watch.
      if (watched[i].revents != 0) Fire(watchIds[i]);
    }
  }
  return ready;
}

void PollReactor::FireDue() {
  std::vector<std::uint64_t> due;
  const auto now = Now();
  for (const auto& [id, entry] : entries_) {
    if (entry.kind == Kind::Timer && entry.deadline <= now) due.push_back(id);
  }
  // Earliest first; registration order among equals.
  std::stable_sort(due.begin(), due.end(), [this](std::uint64_t a, std::uint64_t b) {
    // The sort finishes before anything fires, so at() finds each id.
    return entries_.at(a).deadline < entries_.at(b).deadline;
  });
  for (const auto id : due) Fire(id);
}

bool PollReactor::RunOnce(std::optional<Clock::duration> atMost) {
  if (entries_.empty()) return false;
  // Its callbacks may post again; AnyOf below sees those and keeps the round from blocking.
  const bool anyPosted = FirePosted();
  const auto nextDeadline = NextDeadline();
  // Block only when nothing is posted or due.
  const bool mayBlock =
      !anyPosted && !AnyOf(Kind::Posted) && !(nextDeadline && *nextDeadline <= Now());
  const auto blockFor = mayBlock ? WaitLimit(nextDeadline, atMost)
                                 : std::optional<Clock::duration>(Clock::duration::zero());
  const int ready = PollWatches(blockFor);
  // Only an idle virtual round that found nothing ready jumps the clock; max keeps it from moving
  // back.
  if (ready == 0 && mayBlock && time_ == TimeSource::Virtual && nextDeadline) {
    virtualNow_ = std::max(virtualNow_, *nextDeadline);
  } else if (ready < 0 && errno != EINTR) {
    return false;
  }
  FireDue();
  return true;
}

void PollReactor::Run(const std::function<bool()>& finished) {
  while (!finished() && RunOnce()) {
  }
}

}  // namespace toolkit
