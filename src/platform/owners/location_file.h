#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

// The layout of a location database file (format version 1, as libloc writes it), checked
// before libloc reads it: libloc trusts the offsets and indices a file gives, so that a
// truncated or damaged file could make it read beyond its mapping or walk its network tree
// without end.
namespace platform {

// What a sound file says of itself.
struct LocationFileFacts {
  std::int64_t createdAt = 0;  // seconds since the epoch
};

// The facts of the file `bytes`, or what is wrong with it, in a few words ("truncated header",
// "network tree loops at node 7"). Sound means: the magic and version, a creation time that
// the system's clock can hold (up to 2262), every section inside
// the file and made of whole records, every string the records name inside the string pool
// and ended there, and a network tree whose every path from the root is a path of at most 128
// branches through nodes in range, naming networks in range. Reads only `bytes`; its time and
// memory grow with the size of the file alone.
[[nodiscard]] std::variant<LocationFileFacts, std::string> CheckLocationFile(
    std::span<const std::byte> bytes);

}  // namespace platform
