#pragma once

namespace window {

// Who frames the application's windows: the desktop (a window manager, a compositor that
// draws frames, or Qt's platform), or the application, which then draws a frame of its own.
enum class WindowFrame { Desktop, Own };

// Own on a Wayland compositor that leaves the frame to the application (one that offers no
// server-side decorations, such as Weston or GNOME's), unless the user told Qt how to frame
// windows (QT_WAYLAND_DECORATION, QT_WAYLAND_DISABLE_WINDOWDECORATION). Desktop everywhere
// else. Asks the compositor once and keeps the answer; call once the application exists.
[[nodiscard]] WindowFrame FrameForThisDesktop();

}  // namespace window
