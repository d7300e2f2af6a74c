#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_services.h"
#include "window/ipdns_lookup_form.h"

namespace window_tests {

// A form on fake sockets and a fake echo service. Dotted addresses resolve to themselves and
// "gw.example" to 192.0.2.7, so a destination is given as a dotted address; every node's name
// is "name-of-" its address.
struct FormFixture : ::testing::Test {
  FormFixture() { Rebuild(Names()); }

  // A new form on `names` in place of the one there is.
  void Rebuild(platform::NameService names) {
    form.reset();
    window::FormServices services{sockets, echo, std::move(names), /*applicationFolder=*/"",
                                  /*onStartupStep=*/{}};
    form = std::make_unique<window::IPDnsLookUpForm>(std::move(services));
  }

  static platform::NameService Names();

  template <typename T>
  T* Find(const char* name) const {
    T* control = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  std::shared_ptr<fakes::FakeSocketSession> sockets = std::make_shared<fakes::FakeSocketSession>();
  std::shared_ptr<fakes::FakeEchoService> echo = std::make_shared<fakes::FakeEchoService>();
  std::unique_ptr<window::IPDnsLookUpForm> form;
};

// A message box as the user saw it.
struct SeenMessage {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
};

// Answers every modal message box that opens while it lives: records it and presses OK.
class MessageBoxAnswerer {
 public:
  MessageBoxAnswerer();
  [[nodiscard]] const std::vector<SeenMessage>& Seen() const { return seen_; }

 private:
  QTimer timer_;
  std::vector<SeenMessage> seen_;
};

}  // namespace window_tests
