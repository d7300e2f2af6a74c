/*
 * Missing values become empty text, and longer ones are cut: a 300-character value comes back as
 * its first 254.
 */
#include "settings/rwini1.h"

#include "platform/system/profile_file.h"

namespace settings {

std::string ReadIniValue(std::string_view section, std::string_view key, const std::string& file) {
  std::string value = platform::ReadProfileString(section, key, file).value_or(std::string());
  if (value.size() > kMaxIniValueLength) value.resize(kMaxIniValueLength);
  return value;
}

}  // namespace settings
