#include "platform/names/resolver_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

class Pool {
 public:
  void Run(std::function<void()> job) {
    {
      std::unique_lock lock(mutex_);
      queue_.push_back(std::move(job));
      if (idle_ == 0 && threads_ < kResolverThreads) {
        try {
          // Detached: a thread blocked on a silent name server must not hold up the process's
          // end. The pool itself is never destroyed, so a thread never outlives what it uses.
          std::thread([this] { Serve(); }).detach();
          ++threads_;
        } catch (const std::system_error&) {
          if (threads_ == 0) {
            auto alone = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            alone();
            return;
          }
        }
      }
    }
    ready_.notify_one();
  }

  int Threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

// Never destroyed: detached threads may still wait on it while the process ends.
std::atomic<Pool*> thePool{nullptr};

// A forked child has none of its parent's threads: it starts a pool of its own, and leaves the
// parent's, whose lock a parent thread may have held at the fork, alone.
void AfterForkInChild() { thePool.store(new Pool); }

Pool& ThePool() {
  static const bool once = [] {
    thePool.store(new Pool);
    ::pthread_atfork(nullptr, nullptr, AfterForkInChild);
    return true;
  }();
  (void)once;
  return *thePool.load();
}

}  // namespace

void RunOnResolverPool(std::function<void()> job) { ThePool().Run(std::move(job)); }

int ResolverPoolThreads() { return ThePool().Threads(); }

}  // namespace platform
