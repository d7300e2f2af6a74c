// Blocking calls run on a thread of their own while the caller waits through its wait.

#include "platform/aside_call.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The entries of a folder of /proc, without "." and "..".
int Entries(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

int Threads() { return Entries("/proc/self/task"); }
int Descriptors() { return Entries("/proc/self/fd"); }

// Holds a call until the test lets it go.
class Gate {
 public:
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Whether `done` comes true within two seconds.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto giveUp = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CallAside, TheAnswerComesThroughTheWaitAndNothingOutlivesTheCall) {
  // A first call lets the runtime start whatever it starts with the first thread (a
  // sanitizer's own thread, for one).
  ASSERT_EQ(platform::CallAside<int>([] { return 0; }, platform::WaitPlainly), 0);
  const int threads = Threads();
  const int descriptors = Descriptors();
  std::thread::id ranOn;
  int waits = 0;
  const auto answer = platform::CallAside<std::string>(
      [&ranOn] {
        ranOn = std::this_thread::get_id();
        return std::string("answer");
      },
      [&waits](int fd, Clock::time_point deadline) {
        ++waits;
        return platform::WaitPlainly(fd, deadline);
      });
  EXPECT_EQ(answer, "answer");
  EXPECT_NE(ranOn, std::this_thread::get_id()) << "ran on a thread of its own";
  EXPECT_GE(waits, 1);
  EXPECT_EQ(Threads(), threads);
  EXPECT_EQ(Descriptors(), descriptors);
}

// The caller gives up while the call still blocks: it gets nothing at once, and the call,
// once let go, ends on its own and closes what it held.
TEST(CallAside, AnAbandonedCallIsDroppedWhenItEnds) {
  const int threads = Threads();
  const int descriptors = Descriptors();
  const auto gate = std::make_shared<Gate>();
  const auto start = Clock::now();
  const auto answer = platform::CallAside<std::string>(
      [gate] {
        gate->Pass();
        return std::string("too late");
      },
      [](int, Clock::time_point) { return false; });
  EXPECT_FALSE(answer);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(Threads(), threads + 1) << "the call still blocks";
  EXPECT_EQ(Descriptors(), descriptors + 1) << "its descriptor lives as long as it";

  gate->Open();
  EXPECT_TRUE(Eventually([&] { return Threads() == threads; }));
  EXPECT_TRUE(Eventually([&] { return Descriptors() == descriptors; }));
}

// A window may start a second lookup from an event that runs while the first one waits, and
// give that one up while the first goes on.
TEST(CallAside, CallsStartedInsideAnotherOnesWaitEachGetTheirOwnAnswer) {
  const auto gate = std::make_shared<Gate>();
  std::optional<int> inner;
  std::optional<int> abandoned = 0;
  bool started = false;
  const auto outer = platform::CallAside<int>(
      [] { return 1; },
      [&](int fd, Clock::time_point deadline) {
        if (!started) {
          started = true;
          inner = platform::CallAside<int>([] { return 2; }, platform::WaitPlainly);
          abandoned = platform::CallAside<int>(
              [gate] {
                gate->Pass();
                return 3;
              },
              [](int, Clock::time_point) { return false; });
        }
        return platform::WaitPlainly(fd, deadline);
      });
  gate->Open();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 2);
  EXPECT_FALSE(abandoned);
}

}  // namespace
