#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"

namespace platform {

// The echo requests of one ICMP socket that wait for their answers, and the rule that says
// which answer is whose. An answer counts for a request only when it matches all that the
// request carried: the socket's identifier, the request's sequence number and destination; for
// an echo reply, the request's data returned byte for byte (the balance bytes of a flow make
// every request's data its own, so a reply to another request, or to a request of an earlier
// run, fails); for an error, the request's checksum where its quote holds one. Holds no
// descriptor: sending and reading are the socket's.
class RequestBook {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock of the kernel's receive timestamps.
  using WallClock = std::chrono::system_clock;

  // The book of a socket whose requests carry `identifier`.
  explicit RequestBook(std::uint16_t identifier) : id_(identifier) {}

  // Enters the request `message` (its ICMP header and data, as they went out, its sequence
  // number among them) to `destination`, sent at `at` and, on the wall clock, `wallAt`. It
  // takes the place of an earlier request of the same sequence number.
  void Add(const IpAddress& destination, std::span<const std::byte> message,
           Clock::time_point at, WallClock::time_point wallAt);

  // The sequence number of the request in the book that `answer` answers, if any.
  [[nodiscard]] std::optional<std::uint16_t> Find(const EchoAnswer& answer) const;

  // `answer` with its round trip, when it answers a request in the book within `timeout` of
  // that request's sending (`now` ends the wait when the kernel gave no arrival time); the
  // request leaves the book, so it is answered once. Nothing otherwise: a late answer leaves
  // its request in the book.
  [[nodiscard]] std::optional<EchoAnswer> Take(const EchoAnswer& answer,
                                               std::chrono::milliseconds timeout,
                                               Clock::time_point now);

  void Forget(std::uint16_t sequence);
  // Forgets the requests whose answers can no longer count at `now`.
  void ForgetExpired(Clock::time_point now);

  [[nodiscard]] bool empty() const { return requests_.empty(); }

 private:
  struct Request {
    IpAddress destination;
    std::vector<std::byte> data;
    std::uint16_t checksum;  // over the message alone, see MessageChecksum
    Clock::time_point at;
    WallClock::time_point wallAt;
  };

  [[nodiscard]] bool Answers(const EchoAnswer& answer, const Request& request) const;

  std::uint16_t id_;
  std::map<std::uint16_t, Request> requests_;
};

}  // namespace platform
