#pragma once

#include <string_view>

namespace platform {

// The blanks of the C locale: space, tab, newline, vertical tab, form feed, carriage return.
inline constexpr std::string_view kBlanks = " \t\n\v\f\r";

// `text` without blanks at either end; empty when it holds nothing else. Typed and pasted input
// and the lines of a file tend to bring such blanks along.
std::string_view Trimmed(std::string_view text);

}  // namespace platform
