#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lookup {

// The events of the lookup component, delivered to the sink its host registers. They arrive
// on the caller's thread, inside the assignment that started the lookup.
class LookupEvents {
 public:
  virtual ~LookupEvents() = default;
  // A message for the user. `show` is a 16-bit Boolean; both arguments are by reference, as
  // the component's clients may change them.
  virtual void LookupMessage(std::int16_t& show, std::string& message) = 0;
  // No name was found for `address`, the text that was looked up.
  virtual void NameNotFound(std::string_view address) = 0;
  // No address was found for `name`, the text that was looked up.
  virtual void AddressNotFound(std::string_view name) = 0;
};

}  // namespace lookup
