#pragma once

#include <optional>
#include <string_view>

#include "platform/address/ip_address.h"
#include "platform/names/lookup_result.h"

// The system resolver (hosts file, DNS), and what the text of a lookup says before it is asked.
namespace platform {

// What the text of a lookup is, read once whichever families the lookup asks: an address, which
// stands for itself in its own family only; text that names no host; or a name that only the
// name service can answer. Text that is meant as an IPv4 address is taken only in strict dotted
// form: digits and dots in any other form, and anything else the C library's numeric parser
// would read as an address ("0x7f.1", "127.1"), names no host. IPv6 text, with or without a
// zone, is that address.
class LookupText {
 public:
  [[nodiscard]] static LookupText Read(std::string_view name);

  // What the text answers for `family` by itself; nothing when the name service must be asked.
  [[nodiscard]] std::optional<AddressLookup> AnswerFor(AddressFamily family) const;

 private:
  std::optional<IpAddress> address_;
  bool isName_ = false;
};

// The first address of `family` of the host `name`, text that LookupText took for a name, in
// the order the name service lists them (the hosts file's order, the DNS answer's order), not
// re-sorted by destination preferences. Names with non-ASCII letters are looked up in their DNS
// form.
AddressLookup ResolveName(std::string_view name, AddressFamily family);

// The official host name of `address`.
NameLookup ReverseLookup(const IpAddress& address);

}  // namespace platform
