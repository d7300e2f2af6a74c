#pragma once

#include <string>
#include <string_view>

// The suite's switch that can turn the tool off before its window appears.
namespace settings {

inline constexpr const char* kSettingsFileName = "settings.ini";
inline constexpr const char* kSwitchSection = "Velmaron";
inline constexpr const char* kSwitchKey = "status";
// Compared exactly: "off" or "OFF" leave the tool on.
inline constexpr std::string_view kSwitchedOff = "Off";
// A switched-off tool has done what it was asked: it ends with success.
inline constexpr int kExitSwitchedOff = 0;

// The settings file in `applicationFolder`. The separator is always added, also after a folder
// that already ends in one.
std::string SettingsPath(std::string_view applicationFolder);

// The switch's value as the file at `settingsPath` holds it; empty text when it is missing.
std::string SettingsStatus(const std::string& settingsPath);

// Whether a value read by SettingsStatus turns the tool off.
bool IsSwitchedOff(std::string_view settingsStatus);

// Ends the process at once with kExitSwitchedOff: no handler, destructor or exit hook runs.
[[noreturn]] void EndProcessSwitchedOff();

}  // namespace settings
