#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// RWINI1: reading the suite's initialisation files.
namespace settings {

// A value is read into a buffer of this many characters, one of which ends the text: longer
// values come back cut to the first kIniValueBufferSize - 1 characters.
inline constexpr std::size_t kIniValueBufferSize = 255;
inline constexpr std::size_t kMaxIniValueLength = kIniValueBufferSize - 1;

// The value of `key` in `section` of the initialisation file `file`, cut to
// kMaxIniValueLength characters; empty text when the file, the section or the key is missing.
std::string ReadIniValue(std::string_view section, std::string_view key, const std::string& file);

}  // namespace settings
