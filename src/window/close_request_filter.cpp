/*
 * Passes an X window manager's close request on to a window while a modal window is shown.
 * InstallFor interns the atoms that name the request and registers the filter with the
 * application. The filter then claims only WM_DELETE_WINDOW messages for its own window, and
 * closes that window a turn of the loop later. Destroying the filter unregisters it.
 */
#include "window/close_request_filter.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace window {

namespace {

// The high bit of response_type marks an event sent by another client, which is how a window
// manager sends its close request; it is masked off before comparing.
constexpr std::uint8_t kSentByAnotherClient = 0x80;

std::optional<xcb_atom_t> InternAtom(xcb_connection_t* connection, const char* name) {
  // only_if_exists 0 creates the atom if it does not exist yet. xcb allocates the reply, which
  // goes with free. A null reply makes InstallFor return no filter.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, /*only_if_exists=*/0, static_cast<std::uint16_t>(std::strlen(name)),
                      name),
      nullptr);
  if (reply == nullptr) return std::nullopt;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

std::unique_ptr<CloseRequestFilter> CloseRequestFilter::InstallFor(QWidget& window) {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                            : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  const auto protocols = InternAtom(x11->connection(), "WM_PROTOCOLS");
  const auto deleteWindow = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
  if (!protocols || !deleteWindow) return nullptr;
  std::unique_ptr<CloseRequestFilter> filter(
      new CloseRequestFilter(window, *protocols, *deleteWindow));
  QCoreApplication::instance()->installNativeEventFilter(filter.get());
  return filter;
}

CloseRequestFilter::CloseRequestFilter(QWidget& window, std::uint32_t protocols,
                                       std::uint32_t deleteWindow)
    : window_(&window), protocols_(protocols), deleteWindow_(deleteWindow) {}

CloseRequestFilter::~CloseRequestFilter() {
  if (auto* application = QCoreApplication::instance()) {
    application->removeNativeEventFilter(this);
  }
}

bool CloseRequestFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* /*result*/) {
  if (eventType != "xcb_generic_event_t" || !window_ || QGuiApplication::modalWindow() == nullptr) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~kSentByAnotherClient) != XCB_CLIENT_MESSAGE) return false;
  const auto* request = static_cast<const xcb_client_message_event_t*>(message);
  // A window not yet created is skipped: it has no X window to match, and winId() would create
  // one.
  if (request->format != 32 || request->type != protocols_ ||
      request->data.data32[0] != deleteWindow_ || !window_->testAttribute(Qt::WA_WState_Created) ||
      request->window != window_->winId()) {
    return false;
  }
  // After this event: closing ends the application, and with it the native event's handling.
  QMetaObject::invokeMethod(
      window_, [window = window_] { if (window) window->close(); }, Qt::QueuedConnection);
  return true;
}

}  // namespace window
