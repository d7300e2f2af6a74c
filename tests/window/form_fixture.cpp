#include "window/form_fixture.h"

#include <QAbstractButton>

#include "net/tracemod.h"

namespace window_tests {

namespace {

constexpr int kAnswerPollMs = 10;

}  // namespace

tracing::NameLookups FormFixture::Names() {
  return {[](std::string_view name) { return std::string(name); },
          [](std::uint32_t address) { return "name-of-" + net::AddressToText(address); }};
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
