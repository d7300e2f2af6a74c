#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/names/name_service.h"
#include "toolkit/reactor.h"

namespace fakes {

// A name service for tests that answers on the test's own thread, never from another, so that a
// loop whose clock jumps needs no grace for it: a question is answered as it is asked (its
// request's descriptor is readable at the loop's next look), `delay` later by `loop`'s clock
// when both are set, or, while it is held as by a silent name server, when the test releases it.
class LoopNames final : public platform::NameAsker {
 public:
  // What a question is answered: `forward` and `reverse` are the blocking calls of a table.
  LoopNames(platform::NameService::Forward forward, platform::NameService::Reverse reverse)
      : forward_(std::move(forward)), reverse_(std::move(reverse)) {}

  // A name service that asks `names`.
  static platform::NameService Service(const std::shared_ptr<LoopNames>& names) {
    return platform::NameService(names);
  }

  void AddressOf(const std::string& name, platform::AddressFamily family,
                 platform::Reply<platform::AddressLookup> reply) override;
  void NameOf(const platform::IpAddress& address,
              platform::Reply<platform::NameLookup> reply) override;

  // Holds every question from now on, or those about `keys` (names and canonical addresses),
  // until Release.
  void Hold() { holdAll_ = true; }
  void Hold(std::set<std::string> keys) { held_ = std::move(keys); }
  // Answers every held question with no answer, as a name server's timeout would, and holds
  // no more.
  void Release();
  // The held questions whose askers still wait.
  [[nodiscard]] int Waiting() const;
  // The names and canonical addresses asked about, in order, once per question.
  [[nodiscard]] const std::vector<std::string>& Asked() const { return asked_; }

  toolkit::Reactor* loop = nullptr;
  toolkit::Clock::duration delay{};

 private:
  // Answers `answer` now, or after `delay` on the loop.
  void Answer(std::function<void()> answer);
  [[nodiscard]] bool Holds(const std::string& key) const {
    return holdAll_ || held_.contains(key);
  }

  platform::NameService::Forward forward_;
  platform::NameService::Reverse reverse_;
  bool holdAll_ = false;
  std::set<std::string> held_;
  std::vector<std::string> asked_;
  std::vector<platform::Reply<platform::AddressLookup>> heldAddresses_;
  std::vector<platform::Reply<platform::NameLookup>> heldNames_;
  std::vector<toolkit::Handle> timers_;
};

}  // namespace fakes
