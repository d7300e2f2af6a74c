#include "window/form_fixture.h"

#include <QAbstractButton>

#include "platform/resolver.h"

namespace window_tests {

namespace {

constexpr int kAnswerPollMs = 10;
constexpr std::string_view kTableName = "gw.example";
constexpr std::string_view kTableAddress = "192.0.2.7";

}  // namespace

platform::NameService FormFixture::Names() {
  return {[](std::string_view name, const platform::WaitReadable&) {
            const auto address = platform::ParseIpv4(name == kTableName ? kTableAddress : name);
            return address ? platform::AddressLookup::Found(*address)
                           : platform::AddressLookup::NotFound();
          },
          [](std::uint32_t address, const platform::WaitReadable&) {
            return platform::NameLookup::Found("name-of-" + platform::FormatIpv4(address));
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
