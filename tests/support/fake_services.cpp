/*
 * Implements the scripted echo service's handles. Each send records a Probe on the service, asks
 * Answer for a Step and, when the step names an address, queues an answer. That answer is due at
 * send time plus the step's delay, or, with a loop and a positive delay, whenever a loop timer
 * marks it. A handle's descriptor is an epoll set of an event counter and a timer, rearmed after
 * each change to the queue so that it turns readable when the earliest answer is due. ReadAnswers
 * takes every due answer and hands over those no later than the timeout. Opening and closing
 * handles are counted on the service.
 */
#include "support/fake_services.h"

#include <algorithm>
#include <chrono>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <utility>

#include "platform/address/ip_address.h"
#include "platform/system/unique_fd.h"

namespace fakes {

namespace {

using platform::AddressFamily;
using platform::IpAddress;

// A descriptor that turns readable at a given time of the steady clock, or at once. "At once"
// is an event counter, readable before the call returns, so that a loop whose clock jumps sees
// it at its next look; a later time is a timer. An epoll descriptor joins the two.
class Readable {
 public:
  // Both descriptors are watched for input on one epoll descriptor, so a poller of descriptor()
  // wakes when the counter is nonzero or the timer has expired.
  Readable()
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        now_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        later_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    for (const int fd : {now_.get(), later_.get()}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
    }
  }
  [[nodiscard]] int descriptor() const { return epoll_.get(); }
  // Readable from `when` on (at once when it has passed); nothing for none.
  void ReadableAt(std::optional<std::chrono::steady_clock::time_point> when) {
    // Draining the counter first clears any earlier at-once readiness, so a later time or nothing
    // leaves only the timer to wake the poller; the counter is non-blocking, so draining an empty
    // one returns at once.
    eventfd_t ignored = 0;
    (void)::eventfd_read(now_.get(), &ignored);
    // A zeroed itimerspec disarms the timer, which is what is set for nothing and for the at-once
    // case.
    itimerspec timer{};
    const auto now = std::chrono::steady_clock::now();
    if (when && *when <= now) {
      (void)::eventfd_write(now_.get(), 1);
    } else if (when) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*when - now).count();
      // Splits the wait into seconds and nanoseconds, e.g. 1'500'000'000 ns gives {1, 500000000};
      // the nanoseconds are raised to at least 1 because an all-zero it_value disarms, so exactly
      // 2 s gives {2, 1}.
      timer.it_value = {static_cast<time_t>(ns / 1'000'000'000),
                        std::max(1L, static_cast<long>(ns % 1'000'000'000))};
    }
    (void)::timerfd_settime(later_.get(), 0, &timer, nullptr);
  }

 private:
  platform::UniqueFd epoll_;
  platform::UniqueFd now_;
  platform::UniqueFd later_;
};

// Answers go into a queue and an event counter turns readable, as a socket's queue would.
class FakeHandle final : public platform::IcmpHandle {
 public:
  FakeHandle(FakeEchoService& service, AddressFamily family)
      : service_(service), family_(family) {
    ++service_.opened;
    service_.openedFamilies.push_back(family);
  }
  ~FakeHandle() override { ++service_.closed; }

  [[nodiscard]] int Descriptor() const override { return readable_.descriptor(); }

  std::optional<std::uint16_t> SendRequest(const IpAddress& destination,
                                           std::span<const std::byte> requestData,
                                           const platform::HopOptions& options) override {
    // Cleared at each send, so LastError speaks only of this request.
    lastError_.reset();
    // A handle of one family refuses the other's destinations before any probe is recorded or
    // answered.
    if (destination.family() != family_) {
      lastError_ = platform::SysError{"sendto", EAFNOSUPPORT};
      return std::nullopt;
    }
    Probe probe{destination, options.Ttl, {requestData.begin(), requestData.end()}, 1,
                service_.loop != nullptr ? service_.loop->Now() : std::chrono::steady_clock::now()};
    // Counts earlier probes of the same TTL across all the service's handles: the third request
    // with TTL 2 gets 1 + 2 = 3.
    for (const Probe& earlier : service_.probes) probe.attempt += earlier.ttl == options.Ttl;
    service_.probes.push_back(probe);
    // The probe is recorded first, so service_.probes already holds it when Answer runs.
    const Step step = service_.Answer(probe);
    if (step.failure) {
      lastError_ = step.failure;
      return std::nullopt;
    }
    // Starts at 1 and advances only for requests that a step lets through; a failure uses no
    // number.
    const std::uint16_t sequence = ++sequence_;
    if (step.address) {
      // An address that does not parse is queued as a default IpAddress.
      queued_.push_back({sequence, platform::ParseIpAddress(*step.address).value_or(IpAddress{}),
                         step.status, step.roundTripMs, probe.payload,
                         std::chrono::steady_clock::now() + step.delay, step.delay});
      // Without a loop, or with no delay, the due time by the steady clock stands; `late` keeps
      // the delay for the timeout check either way.
      if (service_.loop != nullptr && step.delay.count() > 0) {
        // Due when the loop's clock says so; until then, never.
        queued_.back().due = std::chrono::steady_clock::time_point::max();
        // The loop's timer marks the answer due at the real present and rearms, so a loop whose
        // clock jumps delivers it at its next look.
        arrivals_.push_back(toolkit::StartTimer(*service_.loop, step.delay, [this, sequence] {
          for (Queued& queued : queued_) {
            if (queued.sequence == sequence) queued.due = std::chrono::steady_clock::now();
          }
          Rearm();
        }));
      }
      // Only a queued answer rearms; a silent step still returns a sequence, as a sent request
      // left unanswered.
      Rearm();
    }
    return sequence;
  }

  void ReadAnswers(std::chrono::milliseconds timeout,
                   const std::function<void(const platform::EchoAnswer&)>& answered) override {
    // One reading of the clock for the whole call, so an answer that falls due during the
    // callbacks waits for the next read.
    const auto now = std::chrono::steady_clock::now();
    std::vector<Queued> due;
    std::erase_if(queued_, [&](Queued& queued) {
      if (queued.due > now) return false;
      due.push_back(std::move(queued));
      return true;
    });
    // Rearmed before any callback runs, so readiness reflects only what stays queued.
    Rearm();
    // With a 2400 ms timeout, an answer delayed 3000 ms is taken from the queue and dropped, never
    // handed over.
    for (const Queued& queued : due) {
      // As on a real socket, an answer that came later than the timeout after its request
      // answers nothing.
      if (queued.late > timeout) continue;
      platform::EchoAnswer answer;
      answer.from = queued.from;
      answer.type = platform::IcmpTypeOf(queued.status, queued.from.family());
      answer.sequence = queued.sequence;
      answer.echoedData = queued.data;
      answer.roundTrip = std::chrono::milliseconds(queued.roundTripMs);
      answered(answer);
    }
  }

  [[nodiscard]] std::optional<platform::SysError> LastError() const override { return lastError_; }
  // Read from the service on each call, so a test that raises it is seen by every open handle.
  [[nodiscard]] std::uint32_t DroppedByHost() const override { return service_.droppedByHost; }

 private:
  struct Queued {
    std::uint16_t sequence;
    IpAddress from;
    platform::IpStatus status;
    std::int32_t roundTripMs;
    std::vector<std::byte> data;
    // Steady-clock time from which ReadAnswers hands it over; time_point::max until a loop timer
    // fires.
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds late;  // after its request
  };

  // Readable when the earliest queued answer is due.
  void Rearm() {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const Queued& queued : queued_) {
      // Answers waiting for a loop timer are skipped; with dues at t+5 ms and t+2 ms the
      // descriptor turns readable at t+2 ms, and with none it goes quiet.
      if (queued.due == std::chrono::steady_clock::time_point::max()) continue;
      earliest = std::min(earliest.value_or(queued.due), queued.due);
    }
    readable_.ReadableAt(earliest);
  }

  FakeEchoService& service_;
  AddressFamily family_;
  std::uint16_t sequence_ = 0;
  std::vector<Queued> queued_;
  // One timer handle per delayed answer, kept for the handle's lifetime.
  std::vector<toolkit::Handle> arrivals_;
  std::optional<platform::SysError> lastError_;
  Readable readable_;
};

}  // namespace

std::unique_ptr<platform::IcmpHandle> FakeEchoService::IcmpCreateFile() {
  // Remembers whether this open failed, so OpenError reports openFailure only after a failed open
  // and a later successful one clears it.
  lastOpenFailed_ = failOpen;
  if (failOpen) return nullptr;
  return std::make_unique<FakeHandle>(*this, AddressFamily::Ipv4);
}

std::unique_ptr<platform::IcmpHandle> FakeEchoService::Icmp6CreateFile() {
  lastOpenFailed_ = failOpen;
  if (failOpen) return nullptr;
  return std::make_unique<FakeHandle>(*this, AddressFamily::Ipv6);
}

std::optional<platform::SysError> FakeEchoService::OpenError() const {
  if (!lastOpenFailed_) return std::nullopt;
  return openFailure;
}

void FakeEchoService::AnswerAsPath(std::vector<std::string> routers, std::string destination,
                                   std::int32_t roundTripMs) {
  responder = [routers = std::move(routers), destination = std::move(destination),
               roundTripMs](const Probe& probe) {
    // An empty router is a silent one.
    if (probe.ttl <= routers.size()) {
      const std::string& router = routers[probe.ttl - 1u];
      if (router.empty()) return Step::Silence();
      return Step::From(router, platform::IpStatus::TtlExpiredTransit, roundTripMs);
    }
    // An empty destination drops echo requests.
    if (destination.empty()) return Step::Silence();
    return Step::From(destination, platform::IpStatus::Success, roundTripMs);
  };
}

Step FakeEchoService::Answer(const Probe& probe) {
  // A TTL with no deque or an emptied one falls through to script, then to responder.
  if (auto steps = byTtl.find(probe.ttl); steps != byTtl.end() && !steps->second.empty()) {
    Step step = steps->second.front();
    steps->second.pop_front();
    return step;
  }
  if (!script.empty()) {
    Step step = script.front();
    script.pop_front();
    return step;
  }
  return responder ? responder(probe) : Step::Silence();
}

}  // namespace fakes
