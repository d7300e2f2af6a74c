#include "platform/names/resolver_pool.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system/raw_capability.h"

namespace platform {

namespace {

constexpr const char* kThreadName = "resolver";

struct Work {
  std::function<JobEnd()> job;
  std::shared_ptr<Interest> interest;
};

// One thread of the pool: the work handed to it, and where it waits for more.
struct Worker {
  std::condition_variable wake;
  std::optional<Work> work;
};

class Pool {
 public:
  void Run(Work work) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(work));
    StartWhatMay();
    if (threads_ > 0 || waiting_.empty()) return;
    // Not even one thread could be started: the caller blocks instead of the work never running.
    auto alone = std::move(waiting_.back());
    waiting_.pop_back();
    lock.unlock();
    (void)alone.job();
  }

  // An asker gave up: its job's place is free for work that waits.
  void Recount() {
    const std::lock_guard lock(mutex_);
    StartWhatMay();
  }

  int Threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Running jobs whose askers still wait; the others hold no place.
  [[nodiscard]] int Placed() const {
    return static_cast<int>(std::count_if(busy_.begin(), busy_.end(), [](const Worker* worker) {
      return !worker->work->interest->GivenUp();
    }));
  }

  // Hands waiting work to idle threads, the one idle last first (so that the others may
  // retire), or to new ones, while there are places. Called with the lock held.
  void StartWhatMay() {
    std::erase_if(waiting_, [](const Work& work) { return work.interest->GivenUp(); });
    while (!waiting_.empty() && Placed() < kResolverJobsInFlight) {
      Worker* worker = nullptr;
      if (!idle_.empty()) {
        worker = idle_.back();
        idle_.pop_back();
      } else if (worker = Start(); worker == nullptr) {
        return;
      }
      worker->work = std::move(waiting_.front());
      waiting_.pop_front();
      busy_.push_back(worker);
      worker->wake.notify_one();
    }
  }

  // A new thread, waiting for the lock to take its first work; null when none can be had.
  Worker* Start() {
    auto worker = std::make_unique<Worker>();
    // Signals go to the loop's thread: the new thread starts with all of them blocked.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    Worker* started = nullptr;
    try {
      // Detached: a thread blocked on a silent name server must not hold up the process's
      // end. The pool itself is never destroyed, so a thread never outlives what it uses.
      std::thread([this, raw = worker.get()] { Serve(std::unique_ptr<Worker>(raw)); }).detach();
      started = worker.release();
      ++threads_;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }

  void Serve(std::unique_ptr<Worker> self) {
    // Capabilities belong to each thread, and a new one inherits its starter's: what the process
    // holds for its sockets, this thread gives up before it parses a single answer.
    (void)DropEveryCapability();
    ::pthread_setname_np(::pthread_self(), kThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
      self->wake.wait(lock, [&] { return self->work.has_value(); });
      lock.unlock();
      const Work& work = *self->work;
      const bool givenUp = work.interest->GivenUp() || work.job() == JobEnd::GivenUp;
      lock.lock();
      std::erase(busy_, self.get());
      self->work.reset();
      if (givenUp) {
        // Its place went to other work when the asker gave up; this thread has served.
        --threads_;
        return;
      }
      StartWhatMay();
      if (self->work) continue;
      idle_.push_back(self.get());
      if (!self->wake.wait_for(lock, kResolverIdleTime, [&] { return self->work.has_value(); })) {
        std::erase(idle_, self.get());
        --threads_;
        return;
      }
    }
  }

  std::mutex mutex_;
  std::deque<Work> waiting_;
  std::vector<Worker*> idle_;
  std::vector<Worker*> busy_;
  int threads_ = 0;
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

void RunOnResolverPool(std::function<JobEnd()> job, std::shared_ptr<Interest> interest) {
  // The pool of the moment is told: a forked child's own, not the one its parent had.
  interest->WhenGivenUp([] { ThePool().Recount(); });
  ThePool().Run({std::move(job), std::move(interest)});
}

int ResolverPoolThreads() { return ThePool().Threads(); }

}  // namespace platform
