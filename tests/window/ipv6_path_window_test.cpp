// The real window, its real echo service and resolver, tracing an IPv6 address across a
// simulated IPv6 path (pathsim behind a TUN device in a namespace of the test's own).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <memory>
#include <string>

#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "platform/icmp/system_echo_service.h"
#include "window/form_fixture.h"
#include "window/ipdns_lookup_form.h"

namespace window_tests {
namespace {

using platform::AddressFamily;

// The hop lines of the display, every time column replaced by "TIME".
std::string WithoutTimes(const std::string& display) {
  std::string text;
  std::size_t start = 0;
  while (start <= display.size()) {
    const auto end = std::min(display.find('\n', start), display.size());
    std::string line = display.substr(start, end - start);
    if (line.starts_with("Hop #\t")) {
      const auto timeStart = line.find('\t', 6) + 1;
      line.replace(timeStart, line.find('\t', timeStart) - timeStart, "TIME");
    }
    text += line + (end < display.size() ? "\n" : "");
    start = end + 1;
  }
  return text;
}

// Whether `box` shows `text` whole, without scrolling it.
bool ShowsWhole(const QLineEdit& box, const QString& text) {
  QStyleOptionFrame option;
  option.initFrom(&box);
  const QRect inner = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
  return QFontMetrics(box.font()).horizontalAdvance(text) < inner.width();
}

TEST(Ipv6PathWindow, TracesAnIpv6AddressAndListsTheHopsInTheDisplay) {
  if (const auto why = netsim::WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  auto started = netsim::SimulatedPath::Start({"5,5", "5", {}, {}, AddressFamily::Ipv6});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<netsim::SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<netsim::SimulatedPath>>(started);
  // The trace runs on this thread: the sockets it opens belong to the path's namespace.
  const auto inside = path->Enter();
  ASSERT_TRUE(inside.ok());

  window::IPDnsLookUpForm form({std::make_shared<platform::SystemSocketSession>(),
                                std::make_shared<platform::SystemEchoService>(),
                                platform::NameService::System(), "", nullptr});
  form.show();
  const std::string destination =
      netsim::AddressText(netsim::SimulatedPath::Destination(AddressFamily::Ipv6));
  const auto router = [](int hop) {
    return netsim::AddressText(netsim::SimulatedPath::Router(hop, AddressFamily::Ipv6));
  };
  // Typed in a long form; shown in the canonical one.
  form.findChild<QComboBox*>("Combo1")->setEditText("2001:0002:0000:0002:0000:0000:0000:0001");
  auto* trace = form.findChild<QToolButton*>("command1");
  trace->click();
  ASSERT_TRUE(FormFixture::RunUntil([trace] { return trace->isEnabled(); }));

  auto* text1 = form.findChild<QLineEdit*>("Text1");
  EXPECT_EQ(text1->text().toStdString(), destination);
  EXPECT_TRUE(ShowsWhole(*text1, text1->text()));
  // The widest canonical text an IPv6 address can have fits the box too.
  EXPECT_TRUE(ShowsWhole(*text1, QStringLiteral("8888:8888:8888:8888:8888:8888:8888:8888")));
  EXPECT_EQ(WithoutTimes(form.findChild<QPlainTextEdit*>("text4")->toPlainText().toStdString()),
            "Tracing Route to 2001:0002:0000:0002:0000:0000:0000:0001:\n\n"
            "Hop #\t1\tTIME\t" + router(1) + "\n"
            "Hop #\t2\tTIME\t" + router(2) + "\n"
            "Hop #\t3\tTIME\t" + destination + "\n"
            "\nTrace Route Complete");
}

}  // namespace
}  // namespace window_tests
