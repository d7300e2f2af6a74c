// Feeds arbitrary bytes to every decoder of ICMP and ICMPv6 answers: as a raw socket delivers
// them, as a ping socket's echo reply, and as a ping socket's error-queue entry (the first bytes
// giving its fields).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"

namespace {

using namespace platform;

// Origin, type and code, then the offender's and the target's address.
constexpr std::size_t kEntryFields = 3 + 4 + 4;
constexpr std::size_t kEntry6Fields = 3 + 16 + 16;
constexpr icmp6::Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

template <typename Answer, typename Key>
void Check(const std::optional<Answer>& answer, std::span<const std::byte> input) {
  if (!answer) return;
  // Echoed data must lie inside the input it was decoded from.
  if (!answer->echoedData.empty() &&
      (answer->echoedData.data() < input.data() ||
       answer->echoedData.data() + answer->echoedData.size() > input.data() + input.size())) {
    __builtin_trap();
  }
  (void)Matches(*answer, Key{answer->id, answer->seq, answer->target});
}

void Check(const std::optional<icmp::Answer>& answer, std::span<const std::byte> input) {
  Check<icmp::Answer, icmp::ProbeKey>(answer, input);
}

void Check(const std::optional<icmp6::Answer>& answer, std::span<const std::byte> input) {
  Check<icmp6::Answer, icmp6::ProbeKey>(answer, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  Check(icmp::DecodeRawDatagram(input), input);
  Check(icmp::DecodePingReply(input, 0x0100007f), input);
  (void)icmp::Checksum(input);
  Check(icmp6::DecodeRawMessage(input, kLoopback6), input);
  Check(icmp6::DecodePingReply(input, kLoopback6), input);

  if (size >= kEntryFields) {
    icmp::ErrorQueueEntry entry;
    entry.origin = data[0];
    entry.type = data[1];
    entry.code = data[2];
    std::memcpy(&entry.offender, data + 3, 4);
    std::memcpy(&entry.target, data + 7, 4);
    entry.quoted = input.subspan(kEntryFields);
    Check(icmp::DecodePingError(entry), input);
  }
  if (size >= kEntry6Fields) {
    icmp6::ErrorQueueEntry entry;
    entry.origin = data[0];
    entry.type = data[1];
    entry.code = data[2];
    std::memcpy(entry.offender.data(), data + 3, 16);
    std::memcpy(entry.target.data(), data + 19, 16);
    entry.quoted = input.subspan(kEntry6Fields);
    Check(icmp6::DecodePingError(entry), input);
  }
  return 0;
}
