#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/wait_readable.h"

namespace platform {

// A one-shot signal from one thread to another that a descriptor wait can see: the descriptor
// turns readable once Signal() has been called.
class Completion {
 public:
  Completion();
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  [[nodiscard]] bool valid() const { return fd_.valid(); }
  [[nodiscard]] int descriptor() const { return fd_.get(); }
  void Signal();

 private:
  UniqueFd fd_;
};

// Runs `call` on a thread of its own and waits for its result with `wait`, so that the calling
// thread can do other work meanwhile (a window keeps handling its events). A call that
// answers is over, thread and all, when this returns. Nothing when the wait gave up first:
// the thread then runs on alone and drops the result when it comes. It owns its copy of
// `call` and shares with the caller only the result and the descriptor, which close with the
// last of the two to let go, so an abandoned call touches nothing of the caller's and holds
// nothing open once it has returned. Where no descriptor or thread can be had, `call` runs
// right here.
template <typename T>
std::optional<T> CallAside(std::function<T()> call, const WaitReadable& wait) {
  struct Shared {
    Completion done;
    std::mutex mutex;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  if (!shared->done.valid()) return call();
  std::thread worker;
  try {
    worker = std::thread([shared, call]() {
      T result = call();
      {
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
      }
      shared->done.Signal();
    });
  } catch (const std::system_error&) {
    return call();
  }
  while (wait(shared->done.descriptor(), std::chrono::steady_clock::time_point::max())) {
    std::unique_lock lock(shared->mutex);
    if (!shared->result) continue;
    T result = std::move(*shared->result);
    lock.unlock();
    // It has signalled: it is about to end.
    worker.join();
    return result;
  }
  worker.detach();
  return std::nullopt;
}

}  // namespace platform
