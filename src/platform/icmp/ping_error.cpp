#include "platform/icmp/ping_error.h"

#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/icmp_message.h"
#include "platform/icmp/packet_fields.h"

namespace platform {

namespace {

// The kernel counts an extension's offset from the quoted request's ICMP header: past the
// 128 bytes of the quote that RFC 4884 asks for, less its IP header, at most 60 bytes. A
// smaller offset cannot be one the kernel gave, and is not trusted.
constexpr std::size_t kMaxIpv4HeaderSize = 60;
constexpr std::size_t kLeastExtensionAt = icmp::kMinQuoteWithExtensions - kMaxIpv4HeaderSize;

using packet::U16;

}  // namespace

std::optional<EchoAnswer> DecodePingError(const ErrorQueueEntry& entry, const IcmpFamily& family) {
  if (entry.origin != family.errorOrigin || entry.offender.family() != family.family ||
      entry.target.family() != family.family) {
    return std::nullopt;
  }
  if (entry.type != family.timeExceeded && entry.type != family.unreachable &&
      entry.type != family.parameterProblem) {
    return std::nullopt;
  }
  if (entry.quoted.size() < icmp::kHeaderSize ||
      std::to_integer<std::uint8_t>(entry.quoted[0]) != family.echoRequest) {
    return std::nullopt;
  }
  EchoAnswer answer;
  answer.from = entry.offender;
  answer.target = entry.target;
  answer.id = U16(entry.quoted, 4);
  answer.sequence = U16(entry.quoted, 6);
  answer.type = entry.type;
  answer.code = entry.code;
  if (family.checksumScope == ChecksumScope::Message) answer.quotedChecksum = U16(entry.quoted, 2);
  if (entry.extensionAt >= kLeastExtensionAt && entry.extensionAt < entry.quoted.size()) {
    answer.extensions = icmp::DecodeExtensionStructure(entry.quoted.subspan(entry.extensionAt));
  }
  return answer;
}

}  // namespace platform
