// ipdns-lookup: the window. It takes no command line.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "platform/system/executable_folder.h"
#include "platform/icmp/icmp_unavailable.h"
#include "platform/names/name_service.h"
#include "platform/system/raw_capability.h"
#include "platform/system/socket_session.h"
#include "platform/icmp/system_echo_service.h"
#include "settings/settings_switch.h"
#include "window/ipdns_lookup_form.h"

namespace {

constexpr const char* kDesktopFileName = "ipdns-lookup";
constexpr const char* kIcon = ":/icons/ipdns-lookup.svg";

}  // namespace

int main(int argc, char** argv) {
  // Before Qt starts its threads, which inherit this one's capabilities: none of them holds
  // anything but CAP_NET_RAW, nor has anything in effect, also when started by root. Each
  // trace raises CAP_NET_RAW for the socket() call of its raw fallback, so the capability
  // stays permitted while the window lives.
  if (auto error = platform::NarrowToRawCapability()) {
    std::fprintf(stderr, "ipdns-lookup: %s\n", error->Describe().c_str());
    return 1;
  }
  // The settings switch may end the tool before any window exists. It is read before the
  // toolkit starts, because the toolkit's start connects to the display: a switched-off tool
  // ends quietly also where there is none. The form reads it once more at its own step of the
  // start-up. Where the tool's folder cannot be found (no /proc), there is no file to read.
  const std::string folder = platform::ExecutableFolder();
  if (!folder.empty() &&
      settings::IsSwitchedOff(settings::SettingsStatus(settings::SettingsPath(folder)))) {
    return settings::kExitSwitchedOff;
  }
  QApplication app(argc, argv);
  // Lets the desktop match the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIcon)));

  auto echo = std::make_shared<platform::SystemEchoService>();
  // The window's message box names the failing call and how to allow ICMP; whoever started the
  // app from a terminal reads the same there.
  echo->onUnavailable = [](const platform::SysError& error) {
    std::fprintf(stderr, "ipdns-lookup: %s",
                 platform::IcmpUnavailableHint(error, platform::ExecutablePath()).c_str());
    std::fflush(stderr);
  };
  window::FormServices services{std::make_shared<platform::SystemSocketSession>(),
                                std::move(echo), platform::NameService::System(), folder,
                                /*onStartupStep=*/{}};
  window::IPDnsLookUpForm form(std::move(services));
  form.show();
  return QApplication::exec();
}
