#pragma once

#include <string>

namespace window {

// The key of the window's own Wayland decoration plugin, and the folder below the plugin
// folder that Qt searches for decorations.
inline constexpr const char* kCaptionDecorationKey = "ipdns-caption";
inline constexpr const char* kDecorationSubfolder = "wayland-decoration-client";

// Makes Qt's Wayland platform frame the windows with the caption decoration (CaptionFrame)
// found in `pluginFolder`/wayland-decoration-client, unless the user named a decoration in
// QT_WAYLAND_DECORATION. Call once the application exists. Where the plugin is missing or
// cannot load, Qt keeps its own decoration; other platforms never look.
void UseCaptionDecoration(const std::string& pluginFolder);

}  // namespace window
