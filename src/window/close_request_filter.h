#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <cstdint>
#include <memory>

class QWidget;

namespace window {

// Passes the X window manager's close request on to a window that a window-modal box blocks.
// Qt drops a system close request to a blocked window, so the window would ignore its close
// button until the box is answered; closing it programmatically is not refused. Elsewhere than
// on X the filter is not installed: on Wayland the window's own frame closes it programmatically.
class CloseRequestFilter final : public QAbstractNativeEventFilter {
 public:
  // Installs the filter for `window`, when the application runs on X; it goes with the returned
  // object.
  static std::unique_ptr<CloseRequestFilter> InstallFor(QWidget& window);
  ~CloseRequestFilter() override;
  CloseRequestFilter(const CloseRequestFilter&) = delete;
  CloseRequestFilter& operator=(const CloseRequestFilter&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  CloseRequestFilter(QWidget& window, std::uint32_t protocols, std::uint32_t deleteWindow);

  QPointer<QWidget> window_;
  std::uint32_t protocols_;     // WM_PROTOCOLS
  std::uint32_t deleteWindow_;  // WM_DELETE_WINDOW
};

}  // namespace window
