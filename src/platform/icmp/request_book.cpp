/*
 * Keeps one socket's outstanding echo requests in a map keyed by sequence number. Add records each
 * request as it is sent. Find and Take test an answer against the stored request through Answers,
 * and Take also removes the request once it is matched within the timeout. Apart from Take, a
 * request leaves only through Forget, or through ForgetExpired once it is older than kForgetAfter.
 */
#include "platform/icmp/request_book.h"

#include <algorithm>

#include "platform/icmp/icmp_message.h"
#include "platform/icmp/round_trip.h"

namespace platform {

namespace {

// A request is forgotten this long after it was sent: no answer of it can count any more.
constexpr std::chrono::seconds kForgetAfter{30};
// Byte offset of the big-endian sequence number in the echo header, after type, code, checksum and
// identifier.
constexpr std::size_t kSequenceAt = 6;

}  // namespace

void RequestBook::Add(const IpAddress& destination, std::span<const std::byte> message,
                      Clock::time_point at, WallClock::time_point wallAt) {
  // A message shorter than an echo header has no sequence number, so nothing is entered.
  if (message.size() < icmp::kHeaderSize) return;
  const auto sequence = static_cast<std::uint16_t>(
      (std::to_integer<unsigned>(message[kSequenceAt]) << 8) |
      std::to_integer<unsigned>(message[kSequenceAt + 1]));
  // Only the data after the header is kept, for comparison with the bytes a reply echoes back.
  const auto data = message.subspan(icmp::kHeaderSize);
  requests_.insert_or_assign(sequence,
                             Request{destination, {data.begin(), data.end()},
                                     icmp::MessageChecksum(message), at, wallAt});
}

bool RequestBook::Answers(const EchoAnswer& answer, const Request& request) const {
  if (answer.id != id_ || !SameHost(answer.target, request.destination)) return false;
  // A reply returns the request's data in full. An error quotes only part of it, so an error is
  // matched by its quoted checksum instead, and it is accepted when the quote holds none.
  if (answer.status() == IpStatus::Success) {
    return std::ranges::equal(answer.echoedData, request.data);
  }
  return !answer.quotedChecksum || *answer.quotedChecksum == request.checksum;
}

std::optional<std::uint16_t> RequestBook::Find(const EchoAnswer& answer) const {
  const auto found = requests_.find(answer.sequence);
  if (found == requests_.end() || !Answers(answer, found->second)) return std::nullopt;
  return answer.sequence;
}

std::optional<EchoAnswer> RequestBook::Take(const EchoAnswer& answer,
                                            std::chrono::milliseconds timeout,
                                            Clock::time_point now) {
  const auto found = requests_.find(answer.sequence);
  if (found == requests_.end() || !Answers(answer, found->second)) return std::nullopt;
  const Request& request = found->second;
  // Example: a request sent at wall time 10.000 s, stamped as arriving at 10.040 s, with 45 ms of
  // steady time since the send, takes 40 ms.
  const auto took = RoundTrip(answer.arrived, request.wallAt, now - request.at);
  if (took > timeout) return std::nullopt;
  EchoAnswer taken = answer;
  taken.roundTrip = took;
  requests_.erase(found);
  return taken;
}

void RequestBook::Forget(std::uint16_t sequence) { requests_.erase(sequence); }

void RequestBook::ForgetExpired(Clock::time_point now) {
  // Only age since the send counts here; whether a request was answered late makes no difference.
  std::erase_if(requests_, [now](const auto& entry) { return now - entry.second.at > kForgetAfter; });
}

}  // namespace platform
