#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/icmp/echo_service.h"
#include "platform/address/ip_address.h"
#include "platform/system/socket_session.h"
#include "platform/system/sys_error.h"
#include "toolkit/reactor.h"

namespace fakes {

// One echo request as the fake saw it.
struct Probe {
  platform::IpAddress destination;
  std::uint8_t ttl = 0;
  std::vector<std::byte> payload;
  int attempt = 1;  // how many requests of this TTL the fake has seen, this one included
  std::chrono::steady_clock::time_point sentAt;  // by the loop's clock when there is one
};

// What the fake answers to one request: silence, an answer from `address`, or a request that
// could not be sent.
struct Step {
  std::optional<std::string> address;  // dotted or IPv6 text; nullopt is silence
  platform::IpStatus status = platform::IpStatus::TtlExpiredTransit;
  std::int32_t roundTripMs = 1;
  std::optional<platform::SysError> failure;
  // How long after the request the answer arrives, in real time.
  std::chrono::milliseconds delay{0};

  static Step Silence() { return {}; }
  Step After(std::chrono::milliseconds arrival) const {
    Step later = *this;
    later.delay = arrival;
    return later;
  }
  static Step From(std::string address,
                   platform::IpStatus status = platform::IpStatus::TtlExpiredTransit,
                   std::int32_t roundTripMs = 1) {
    return {std::move(address), status, roundTripMs, std::nullopt, {}};
  }
  static Step NotSent(platform::SysError error) { return {std::nullopt, {}, 0, error, {}}; }
};

// A scripted ICMP echo service: answers come from `byTtl` (a TTL's steps, one per request of
// that TTL), then from `script` in order, then from `responder`, else silence. An answer is
// queued as its request is sent, and read from the loop; one that comes later after its
// request than the timeout its reader waits is dropped. Counts the handles it opened and
// closed. As a real handle, one opened for one family answers nothing of the other's.
class FakeEchoService final : public platform::EchoService {
 public:
  std::unique_ptr<platform::IcmpHandle> IcmpCreateFile() override;
  std::unique_ptr<platform::IcmpHandle> Icmp6CreateFile() override;
  [[nodiscard]] std::optional<platform::SysError> OpenError() const override;

  // Routers answer TTL 1..n with time exceeded, `destination` answers every TTL beyond.
  void AnswerAsPath(std::vector<std::string> routers, std::string destination,
                    std::int32_t roundTripMs = 1);

  // The loop whose clock times delayed answers; none: the steady clock.
  toolkit::Reactor* loop = nullptr;

  std::map<int, std::deque<Step>> byTtl;
  std::deque<Step> script;
  std::function<Step(const Probe&)> responder;
  // Makes every IcmpCreateFile and Icmp6CreateFile fail with `openFailure`.
  bool failOpen = false;
  platform::SysError openFailure{"socket(SOCK_DGRAM, IPPROTO_ICMP)", EACCES};

  // What every handle says this host dropped; a test raises it as the run goes.
  std::uint32_t droppedByHost = 0;

  std::vector<Probe> probes;
  std::vector<platform::AddressFamily> openedFamilies;
  int opened = 0;
  int closed = 0;
  [[nodiscard]] int openHandles() const { return opened - closed; }

  Step Answer(const Probe& probe);

 private:
  bool lastOpenFailed_ = false;
};

// A socket session whose start and clean-up can be made to fail.
class FakeSocketSession final : public platform::SocketSession {
 public:
  int Startup() override {
    ++startups;
    return startupResult;
  }
  int Cleanup() override {
    ++cleanups;
    return cleanupResult;
  }
  int startupResult = 0;
  int cleanupResult = 0;
  int startups = 0;
  int cleanups = 0;
};

}  // namespace fakes
