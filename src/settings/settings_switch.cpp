#include "settings/settings_switch.h"

#include <cstdio>
#include <cstdlib>

#include "settings/rwini1.h"

namespace settings {

std::string SettingsPath(std::string_view applicationFolder) {
  std::string path(applicationFolder);
  path += '/';
  path += kSettingsFileName;
  return path;
}

std::string SettingsStatus(const std::string& settingsPath) {
  return ReadIniValue(kSwitchSection, kSwitchKey, settingsPath);
}

bool IsSwitchedOff(std::string_view settingsStatus) { return settingsStatus == kSwitchedOff; }

void EndProcessSwitchedOff() {
  // _Exit skips exit hooks and static destructors: the toolkit is half set up at this point
  // and must not be torn down around a window that was never shown.
  std::fflush(nullptr);
  std::_Exit(kExitSwitchedOff);
}

}  // namespace settings
