/*
 * Reads a dispatch property as text.
 */
#include "lookup/dispatch.h"

namespace lookup {

std::string GetText(Dispatch& object, DispId id) {
  DispatchValue value;
  if (object.GetProperty(id, value) != DispatchStatus::Ok) return {};
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // Only 0 reads False; -1 or any other nonzero number reads True.
  return std::get<VariantBool>(value).value == kVariantFalse ? "False" : "True";
}

}  // namespace lookup
