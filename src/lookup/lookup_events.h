#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lookup {

// The events of the lookup component, delivered to the sink its host registers. They arrive
// on the host's event loop once the lookup that an assignment started has its answer.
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
  // The lookup started by assigning True to the trigger `trigger` (FindName or FindAddress) is
  // over and its result property holds its answer, empty after a failure. Comes last, after
  // the failure event if there was one.
  virtual void LookupComplete(std::uint32_t trigger) = 0;
};

}  // namespace lookup
