#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tracing/hop_reply.h"

namespace tracing {

// A reply of the rounds as the trace document lists it under its hop.
struct RoundReply {
  int round = 0;
  int ttl = 0;
  HopReply reply;
};

// A reply as a few dozen bytes, for the spool of a long run: everything the document says of
// it but the host name, which is filled in when the document is written. The bytes stay in
// this process (native byte order).
void AppendReplyRecord(std::vector<std::byte>& out, const RoundReply& reply);

// The record at the front of `in`, which is left after it; none when `in` does not start with
// a whole record (every length is checked before it is read).
[[nodiscard]] std::optional<RoundReply> TakeReplyRecord(std::span<const std::byte>& in);

}  // namespace tracing
