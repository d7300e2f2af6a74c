#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Reads one value from an initialisation file of [sections] and key=value lines. Section and
// key names match without regard to case, blanks around names and values are trimmed, lines
// starting with ';' or '#' are comments; the first occurrence of a key wins. Returns nothing
// when the file cannot be read as a regular file, or the section or key is missing.
std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key,
                                             const std::string& path);

}  // namespace platform
