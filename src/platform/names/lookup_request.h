#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

// Whether the asker of a request still waits for its answer. The request's end gives it up,
// once, and tells whoever asked to be told: work that waits for a place may take the place of
// work whose answer nobody wants any more.
class Interest {
 public:
  [[nodiscard]] bool GivenUp() const { return givenUp_.load(); }
  void GiveUp();
  // Calls `told` on the thread that gives the request up, once it does; never when it already
  // has.
  void WhenGivenUp(std::function<void()> told);

 private:
  std::atomic<bool> givenUp_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> told_;
};

// Where a request and whatever answers it meet: the answer, the signal that it is in, and
// whether the asker is still waiting for it. Shared, so that either side may go first.
template <typename T>
struct RequestState {
  Completion done;
  std::mutex mutex;
  std::optional<T> result;
  Interest interest;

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

// A request whose answer comes from elsewhere (another thread, or a later turn of the loop): its
// descriptor turns readable once the answer is in, and Take() gives it then. Dropping the
// request gives it up: an answer that comes later is dropped with the shared state.
template <typename T>
class LookupRequest {
 public:
  explicit LookupRequest(std::shared_ptr<RequestState<T>> state) : state_(std::move(state)) {}
  ~LookupRequest() {
    if (state_) state_->interest.GiveUp();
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

// The answering end of one question: hands the answer over, from any thread, and tells whether
// the asker still waits. Copies answer the same question; the first answer counts.
template <typename T>
class Reply {
 public:
  Reply(std::function<void(T)> deliver, std::shared_ptr<Interest> interest)
      : deliver_(std::move(deliver)), interest_(std::move(interest)) {}

  // The reply to the request `state` stands for.
  static Reply To(const std::shared_ptr<RequestState<T>>& state) {
    return Reply([state](T answer) { state->Finish(std::move(answer)); },
                 std::shared_ptr<Interest>(state, &state->interest));
  }

  void operator()(T answer) const { deliver_(std::move(answer)); }
  [[nodiscard]] bool GivenUp() const { return interest_->GivenUp(); }
  [[nodiscard]] const std::shared_ptr<Interest>& interest() const { return interest_; }

 private:
  std::function<void(T)> deliver_;
  std::shared_ptr<Interest> interest_;
};

}  // namespace platform
