// Feeds arbitrary bytes to every decoder of ICMP and ICMPv6 answers: as a raw socket delivers
// them, as a ping socket's echo reply, and as a ping socket's error-queue entry (the first bytes
// giving its fields, its extensions where the kernel would say they start after a quote of 128
// bytes), and as an RFC 4884 extension structure alone. Each answer then goes to a book of
// requests in flight, as a socket hands it over, and an answer the book takes must carry what
// its request carried. The requests are fixed, built as a trace builds them and never from the
// input: the seed corpus holds answers to them, and most changes to those make answers that
// answer none. At exit the counts of answers taken for a request and of answers that were not
// go to standard error.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/icmp_family.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/ping_error.h"
#include "platform/icmp/request_book.h"

namespace {

using namespace platform;

// The requests in flight: identifier, sequences and flow checksum of one trace, to 10.0.9.9 or
// from 2001:db8::2 to 2001:db8::99, with the smallest payload of a trace.
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSequences[] = {6, 7, 8};
constexpr std::uint16_t kFlow = 0x3c3c;
constexpr std::size_t kPayloadSize = 32;
constexpr std::byte kPayloadByte{'a'};
constexpr std::chrono::milliseconds kTimeout{2400};
constexpr std::uint8_t kTarget[4] = {10, 0, 9, 9};
constexpr IpAddress::Ipv6Bytes kUs6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
constexpr IpAddress::Ipv6Bytes kTarget6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                        0,    0,    0,    0,    0, 0, 0, 0x99};

// Origin, type and code, then the offender's and the target's address.
constexpr std::size_t kEntryFields = 3 + 4 + 4;
constexpr std::size_t kEntry6Fields = 3 + 16 + 16;
// Where the kernel puts an entry's extensions after a quote of 128 bytes: past the quoted IP
// header, which it does not queue.
constexpr std::size_t kEntryExtensionAt = 128 - 20;
constexpr std::size_t kEntry6ExtensionAt = 128 - 40;

struct Counts {
  unsigned long long inputs = 0;
  unsigned long long matched = 0;
  unsigned long long unmatched = 0;
};
Counts counts;

void PrintCounts() {
  std::fprintf(stderr,
               "fuzz_icmp_decode: %llu inputs; %llu answers taken for a request in flight, "
               "%llu answering none\n",
               counts.inputs, counts.matched, counts.unmatched);
}

IpAddress Target(AddressFamily family) {
  if (family == AddressFamily::Ipv6) return IpAddress::Ipv6(kTarget6);
  std::uint32_t address = 0;
  std::memcpy(&address, kTarget, sizeof address);
  return IpAddress::Ipv4(address);
}

// The request of sequence `seq`, as it went out: ICMP header and data.
std::vector<std::byte> Request(AddressFamily family, std::uint16_t seq) {
  const std::vector<std::byte> payload(kPayloadSize, kPayloadByte);
  return family == AddressFamily::Ipv6
             ? icmp6::BuildBalancedEchoRequest(kId, seq, payload, kUs6, kTarget6, kFlow)
             : icmp::BuildBalancedEchoRequest(kId, seq, payload, kFlow);
}

RequestBook BookOf(AddressFamily family, RequestBook::Clock::time_point sentAt) {
  RequestBook book(kId);
  for (const std::uint16_t seq : kSequences) {
    book.Add(Target(family), Request(family, seq), sentAt, RequestBook::WallClock::now());
  }
  return book;
}

// An answer that the book took must carry what the request it was taken for carried: the
// identifier, the destination, and the request's data returned (an echo reply) or its checksum
// quoted (an error whose quote holds one). Said here again without the book, since the book is
// what is checked: a matcher that let any of them go would hand a trace another probe's answer.
void CheckTakenFor(const EchoAnswer& taken, AddressFamily family) {
  if (std::ranges::find(kSequences, taken.sequence) == std::end(kSequences)) __builtin_trap();
  if (taken.id != kId || !SameHost(taken.target, Target(family))) __builtin_trap();
  const auto request = Request(family, taken.sequence);
  if (taken.status() == IpStatus::Success) {
    const auto data = std::span<const std::byte>(request).subspan(icmp::kHeaderSize);
    if (!std::ranges::equal(taken.echoedData, data)) __builtin_trap();
  } else if (taken.quotedChecksum && *taken.quotedChecksum != icmp::MessageChecksum(request)) {
    __builtin_trap();
  }
}

// What a node says about itself goes to a terminal as it stands: a name must be printable, and
// no longer than its sub-object could hold.
void CheckExtensions(const IcmpExtensions& extensions) {
  for (const auto& info : extensions.interfaces) {
    if (!info.name) continue;
    if (info.name->size() >= icmp::kMaxNameSubObject) __builtin_trap();
    for (const char c : *info.name) {
      if (c < 0x20 || c > 0x7e) __builtin_trap();
    }
  }
  for (const auto& entry : extensions.mpls) {
    if (entry.label >= (1u << 20) || entry.trafficClass > 7) __builtin_trap();
  }
}

void Offer(const std::optional<EchoAnswer>& answer, std::span<const std::byte> input,
           AddressFamily family) {
  if (!answer) return;
  CheckExtensions(answer->extensions);
  // Echoed data must lie inside the input it was decoded from.
  if (!answer->echoedData.empty() &&
      (answer->echoedData.data() < input.data() ||
       answer->echoedData.data() + answer->echoedData.size() > input.data() + input.size())) {
    __builtin_trap();
  }
  const auto sentAt = RequestBook::Clock::now();
  RequestBook book = BookOf(family, sentAt);
  const auto now = sentAt + std::chrono::milliseconds(1);
  const auto taken = book.Take(*answer, kTimeout, now);
  if (!taken) {
    ++counts.unmatched;
    return;
  }
  ++counts.matched;
  CheckTakenFor(*taken, family);
  // A request is answered once.
  if (taken->sequence != answer->sequence || book.Find(*answer) ||
      book.Take(*answer, kTimeout, now)) {
    __builtin_trap();
  }
}

IpAddress Ipv4At(const std::uint8_t* data) {
  std::uint32_t address = 0;
  std::memcpy(&address, data, sizeof address);
  return IpAddress::Ipv4(address);
}

IpAddress Ipv6At(const std::uint8_t* data) {
  IpAddress::Ipv6Bytes address{};
  std::memcpy(address.data(), data, address.size());
  return IpAddress::Ipv6(address);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(PrintCounts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ++counts.inputs;
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  constexpr auto v4 = AddressFamily::Ipv4;
  constexpr auto v6 = AddressFamily::Ipv6;
  Offer(icmp::DecodeRawDatagram(input), input, v4);
  Offer(icmp::DecodePingReply(input, Target(v4)), input, v4);
  (void)icmp::Checksum(input);
  CheckExtensions(icmp::DecodeExtensionStructure(input));
  Offer(icmp6::DecodeRawMessage(input, Target(v6)), input, v6);
  Offer(icmp6::DecodePingReply(input, Target(v6)), input, v6);

  if (size >= kEntryFields) {
    const ErrorQueueEntry entry{data[0], data[1], data[2], Ipv4At(data + 3), Ipv4At(data + 7),
                                input.subspan(kEntryFields), kEntryExtensionAt};
    Offer(DecodePingError(entry, IcmpFamilyOf(v4)), input, v4);
  }
  if (size >= kEntry6Fields) {
    const ErrorQueueEntry entry{data[0], data[1], data[2], Ipv6At(data + 3), Ipv6At(data + 19),
                                input.subspan(kEntry6Fields), kEntry6ExtensionAt};
    Offer(DecodePingError(entry, IcmpFamilyOf(v6)), input, v6);
  }
  return 0;
}
