#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/system/unique_fd.h"

namespace platform {

// A one-shot signal from one thread to another that a descriptor watch can see: the descriptor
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

// Where a request and the thread that answers it meet: the answer, the signal that it is in,
// and whether the asker is still waiting for it. Shared, so that either side may go first.
template <typename T>
struct RequestState {
  Completion done;
  std::mutex mutex;
  std::optional<T> result;
  std::atomic<bool> abandoned{false};

  // Leaves the answer and signals it; the first answer stays.
  void Finish(T answer) {
    {
      const std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(answer);
    }
    done.Signal();
  }
};

// A request whose answer comes from another thread: its descriptor turns readable once the
// answer is in, and Take() gives it then. Dropping the request gives it up: an answer that
// comes later is dropped with the shared state.
template <typename T>
class LookupRequest {
 public:
  explicit LookupRequest(std::shared_ptr<RequestState<T>> state) : state_(std::move(state)) {}
  ~LookupRequest() {
    if (state_) state_->abandoned.store(true);
  }
  LookupRequest(const LookupRequest&) = delete;
  LookupRequest& operator=(const LookupRequest&) = delete;

  // An answered request, for answers known at once.
  static std::unique_ptr<LookupRequest> Answered(T answer) {
    auto state = std::make_shared<RequestState<T>>();
    state->Finish(std::move(answer));
    return std::make_unique<LookupRequest>(std::move(state));
  }

  [[nodiscard]] int descriptor() const { return state_->done.descriptor(); }

  // The answer, once it is in; nothing before.
  std::optional<T> Take() {
    const std::lock_guard lock(state_->mutex);
    return std::exchange(state_->result, std::nullopt);
  }

 private:
  std::shared_ptr<RequestState<T>> state_;
};

}  // namespace platform
