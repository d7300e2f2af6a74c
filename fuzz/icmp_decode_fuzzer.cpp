// Feeds arbitrary bytes to every decoder of ICMP answers: as a raw datagram, as a ping socket's
// echo reply, and as a ping socket's error-queue entry (the first bytes giving its fields).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/icmp_packet.h"

namespace {

using namespace platform::icmp;

constexpr std::size_t kEntryFields = 3 + 4 + 4;

void Check(const std::optional<Answer>& answer, std::span<const std::byte> input) {
  if (!answer) return;
  // Echoed data must lie inside the input it was decoded from.
  if (!answer->echoedData.empty() &&
      (answer->echoedData.data() < input.data() ||
       answer->echoedData.data() + answer->echoedData.size() > input.data() + input.size())) {
    __builtin_trap();
  }
  (void)Matches(*answer, ProbeKey{answer->id, answer->seq, answer->target});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  Check(DecodeRawDatagram(input), input);
  Check(DecodePingReply(input, 0x0100007f), input);
  (void)Checksum(input);

  if (size >= kEntryFields) {
    ErrorQueueEntry entry;
    entry.origin = data[0];
    entry.type = data[1];
    entry.code = data[2];
    std::memcpy(&entry.offender, data + 3, 4);
    std::memcpy(&entry.target, data + 7, 4);
    entry.quoted = input.subspan(kEntryFields);
    Check(DecodePingError(entry), input);
  }
  return 0;
}
