#include "window/desktop_frame.h"

#include <wayland-client.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstring>

namespace window {

namespace {

// The global through which a Wayland compositor offers to draw its clients' frames. Qt asks
// for that wherever it is offered, and frames the window itself where it is not.
constexpr const char* kDecorationManager = "zxdg_decoration_manager_v1";

// Whether the compositor offers server-side frames, asked on a short connection of our own:
// Qt shows nothing public of its own connection or of what it agreed with the compositor.
bool CompositorDrawsFrames() {
  wl_display* display = wl_display_connect(nullptr);
  // No way to ask (as when Qt took a socket handed over in WAYLAND_SOCKET): most compositors
  // that Qt runs on leave the frame to the application.
  if (display == nullptr) return false;
  bool offered = false;
  static constexpr wl_registry_listener kListener{
      .global = [](void* data, wl_registry*, std::uint32_t, const char* interface,
                   std::uint32_t) {
        if (std::strcmp(interface, kDecorationManager) == 0) *static_cast<bool*>(data) = true;
      },
      .global_remove = [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &offered);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

WindowFrame AskTheDesktop() {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    return WindowFrame::Desktop;
  }
  if (qEnvironmentVariableIsSet("QT_WAYLAND_DECORATION") ||
      qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION")) {
    return WindowFrame::Desktop;
  }
  return CompositorDrawsFrames() ? WindowFrame::Desktop : WindowFrame::Own;
}

}  // namespace

WindowFrame FrameForThisDesktop() {
  static const WindowFrame frame = AskTheDesktop();
  return frame;
}

}  // namespace window
