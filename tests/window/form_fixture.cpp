#include "window/form_fixture.h"

#include <QAbstractButton>

#include "platform/ip_address.h"

namespace window_tests {

namespace {

constexpr int kAnswerPollMs = 10;
constexpr std::string_view kTableName = "gw.example";
constexpr std::string_view kTableAddress = "192.0.2.7";

}  // namespace

platform::NameService FormFixture::Names() {
  return {[](std::string_view name, platform::AddressFamily family,
             const platform::WaitReadable&) {
            const auto address =
                platform::ParseIpAddress(name == kTableName ? kTableAddress : name);
            if (!address || address->family() != family) {
              return platform::AddressLookup::NotFound();
            }
            return platform::AddressLookup::Found(*address);
          },
          [](const platform::IpAddress& address, const platform::WaitReadable&) {
            return platform::NameLookup::Found("name-of-" + platform::FormatIpAddress(address));
          }};
}

MessageBoxAnswerer::MessageBoxAnswerer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen_.push_back({box->text(), box->windowTitle(), box->icon(), box->textFormat()});
    box->button(QMessageBox::Ok)->click();
  });
  timer_.start(kAnswerPollMs);
}

}  // namespace window_tests
