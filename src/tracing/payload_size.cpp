/*
 * Reads numbers typed into a text field and clamps the payload size field. NumericValue first
 * checks the text's shape with LooksNumeric, then converts it with from_chars. CorrectPayloadSize
 * uses it to rewrite the field into range and reads the result back from the field.
 */
#include "tracing/payload_size.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/system/trimmed.h"
#include "tracing/trace_limits.h"

namespace tracing {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Checks the shape first, so that only plain decimal numbers reach the conversion.
bool LooksNumeric(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // A sign or a point alone, such as "-" or ".", has no digits and is refused.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::optional<double> NumericValue(std::string_view text) {
  text = platform::Trimmed(text);
  if (!LooksNumeric(text)) return std::nullopt;
  // from_chars accepts a leading minus but not a plus, so the plus is dropped here.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond double: a negative exponent means a value next to zero, otherwise a huge one.
    const bool tiny = text.find("e-") != text.npos || text.find("E-") != text.npos;
    if (tiny) return 0.0;
    return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int32_t CorrectPayloadSize(toolkit::Toolkit& ui) {
  using toolkit::Control;
  if (const auto value = NumericValue(ui.Text(Control::Text3))) {
    if (*value < kMinPayloadSize) ui.SetText(Control::Text3, std::to_string(kMinPayloadSize));
    // The field is read again after a possible rewrite. A value below the minimum was just
    // replaced, so only a value above the maximum changes here.
    if (NumericValue(ui.Text(Control::Text3)).value_or(0) > kMaxPayloadSize) {
      ui.SetText(Control::Text3, std::to_string(kMaxPayloadSize));
    }
  } else {
    ui.SetText(Control::Text3, std::to_string(kMinPayloadSize));
  }
  // nearbyint rounds in the default mode, to nearest with halves to even.
  const double corrected = NumericValue(ui.Text(Control::Text3)).value_or(kMinPayloadSize);
  // For example, a field holding 40.5 yields 40 and one holding 41.5 yields 42.
  return static_cast<std::int32_t>(std::nearbyint(corrected));
}

}  // namespace tracing
