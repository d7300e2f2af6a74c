#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Who holds an address: the network of the location database it falls in, with that network's
// autonomous system and country, or the word for a special-purpose address, which no one on
// the Internet holds.
namespace platform {

struct Owner {
  // A special-purpose address's word ("private", "loopback", ...); empty for an address of the
  // database, and then the members below say what the database knows.
  std::string special;
  std::string network;                // the database's prefix, as "192.0.2.0/24"
  std::optional<std::uint32_t> asn;   // none: the network names no AS
  std::optional<std::string> asName;  // none: the AS has no name in the database
  std::optional<std::string> country; // two capital letters; none when the network has none

  bool operator==(const Owner&) const = default;
};

// The owner in one short piece of text, as a hop line shows it: the special word, or
// "AS15169 Example Org (US)": the AS and its name when known, else the network, then the
// country in parentheses when known.
std::string OwnerText(const Owner& owner);

}  // namespace platform
