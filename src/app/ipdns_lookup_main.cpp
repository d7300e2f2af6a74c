// ipdns-lookup: the window. It takes no command line.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "platform/name_service.h"
#include "platform/raw_capability.h"
#include "platform/socket_session.h"
#include "platform/system_echo_service.h"
#include "window/ipdns_lookup_form.h"

namespace {

constexpr const char* kDesktopFileName = "ipdns-lookup";
constexpr const char* kIcon = ":/icons/ipdns-lookup.svg";

}  // namespace

int main(int argc, char** argv) {
  // Before Qt starts its threads, which inherit this one's capabilities: nothing privileged is
  // in effect in any of them. Each trace raises CAP_NET_RAW for the socket() call of its raw
  // fallback, so the capability stays permitted while the window lives.
  if (auto error = platform::ClearEffectiveCapabilities()) {
    std::fprintf(stderr, "ipdns-lookup: %s\n", error->Describe().c_str());
    return 1;
  }
  QApplication app(argc, argv);
  // Lets the desktop match the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIcon)));

  // The form's start-up reads the settings switch before anything is shown, and ends the
  // process there when the switch is off.
  window::FormServices services{std::make_shared<platform::SystemSocketSession>(),
                                std::make_shared<platform::SystemEchoService>(),
                                platform::NameService::System(),
                                QCoreApplication::applicationDirPath().toStdString()};
  window::IPDnsLookUpForm form(std::move(services));
  form.show();
  return QApplication::exec();
}
