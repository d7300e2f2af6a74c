#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "toolkit/toolkit.h"

namespace tracing {

// The value of `text` when it reads as a number: blanks around it, an optional sign, digits
// with at most one decimal point, an optional exponent.
std::optional<double> NumericValue(std::string_view text);

// Brings the hidden payload field into 32..128 ("32" when it holds no number) and returns the
// payload size it then names, rounded half to even.
std::int32_t CorrectPayloadSize(toolkit::Toolkit& ui);

}  // namespace tracing
