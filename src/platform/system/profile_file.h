#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Reads one value from an initialisation file of [sections] and key=value (or key: value)
// lines of any length. Section and key names match without regard to case, blanks around
// names and values are trimmed, lines starting with ';' or '#' are comments and so is the rest
// of a line from a ';' after a blank; the first occurrence of a key wins. Returns nothing
// when the file cannot be read as a regular file, or the section or key is missing.
std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key,
                                             const std::string& path);

}  // namespace platform
