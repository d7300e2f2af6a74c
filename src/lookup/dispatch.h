#pragma once

#include <cstdint>
#include <string>
#include <variant>

// A late-bound property interface in the manner of an automation object: members are reached by
// number, values travel as a small variant. The window talks to the lookup component only
// through this, so the component can be replaced without the window knowing its type.
namespace lookup {

// 16-bit Boolean: True is -1, False 0. Where a value is compared with True, only -1 counts.
struct VariantBool {
  std::int16_t value = 0;
  friend bool operator==(const VariantBool&, const VariantBool&) = default;
};
inline constexpr std::int16_t kVariantTrue = -1;
inline constexpr std::int16_t kVariantFalse = 0;

// What a property holds: text or a Boolean.
using DispatchValue = std::variant<std::string, VariantBool>;

// Dispatch identifier of a member.
using DispId = std::uint32_t;

enum class DispatchStatus {
  Ok,
  MemberNotFound,  // no member with that identifier
  TypeMismatch,    // the value is of a type the member does not take
};

class Dispatch {
 public:
  virtual ~Dispatch() = default;
  // Reads property `id` into `value`; `value` is left alone unless Ok comes back.
  [[nodiscard]] virtual DispatchStatus GetProperty(DispId id, DispatchValue& value) = 0;
  // Assigns `value` to property `id`. What the assignment sets off (a lookup) may go on after it
  // returns; the object's events tell when it is over.
  virtual DispatchStatus PutProperty(DispId id, const DispatchValue& value) = 0;
};

// The property as text, converted the way automation clients convert: a Boolean reads
// "True" or "False"; a failed read gives empty text.
std::string GetText(Dispatch& object, DispId id);

}  // namespace lookup
