// The window's own frame where the desktop leaves the frame to it (Wayland without
// server-side decorations): a caption and a close button, nothing to minimise, maximise or
// resize.

#include <QAbstractButton>
#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include "window/caption_frame.h"
#include "window/desktop_frame.h"
#include "window/drawn_frame.h"
#include "window/form_fixture.h"

namespace window_tests {

namespace {

using window::CaptionFrame;

TEST(CaptionFrameTest, CaptionBarHoldsTheCloseButtonAndNothingElseToPress) {
  for (const QSize client : {QSize(487, 509), QSize(974, 1018), QSize(120, 40)}) {
    // QTest::toString hands over a string of its own making.
    const std::unique_ptr<char[]> size(QTest::toString(client));
    SCOPED_TRACE(size.get());
    const CaptionFrame frame(client);
    EXPECT_EQ(frame.Surface().size(), client.grownBy(CaptionFrame::kMargins));
    const QRect bar = frame.CaptionBar();
    EXPECT_TRUE(bar.contains(frame.CloseButton()));
    EXPECT_TRUE(bar.contains(frame.Icon()));
    EXPECT_LT(frame.Icon().right(), frame.Title().left());
    EXPECT_LT(frame.Title().right(), frame.CloseButton().left());
    EXPECT_LE(std::abs(frame.Title().center().x() - bar.center().x()), 1) << "centred";
    EXPECT_EQ(bar.right() - frame.CloseButton().right(),
              frame.Icon().left() - bar.left()) << "the close button sits at the right end";
    // Every point of the bar moves the window, but for the close button's.
    int closing = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
      for (int x = bar.left(); x <= bar.right(); ++x) {
        const CaptionFrame::Part part = frame.PartAt({x, y});
        ASSERT_TRUE(part == CaptionFrame::Part::Caption || part == CaptionFrame::Part::Close)
            << x << "," << y;
        closing += part == CaptionFrame::Part::Close;
      }
    }
    EXPECT_EQ(closing, frame.CloseButton().width() * frame.CloseButton().height());
    const QRect clientArea = frame.Surface().marginsRemoved(CaptionFrame::kMargins);
    EXPECT_EQ(frame.PartAt(clientArea.topLeft()), CaptionFrame::Part::Client);
    EXPECT_EQ(frame.PartAt(clientArea.bottomRight()), CaptionFrame::Part::Client);
    EXPECT_EQ(frame.PartAt(frame.Surface().bottomLeft()), CaptionFrame::Part::Border);
  }
}

// The form as it is where the desktop leaves the frame to it, on any platform.
struct OwnFrame : FormFixture {
  OwnFrame() {
    form.reset();
    window::FormServices services{sockets, echo, Names(), /*applicationFolder=*/"",
                                  /*onStartupStep=*/{}, window::WindowFrame::Own};
    form = std::make_unique<window::IPDnsLookUpForm>(std::move(services));
  }

  [[nodiscard]] QAbstractButton* CloseButton() const {
    for (auto* button : form->findChildren<QAbstractButton*>()) {
      if (button->accessibleName() == QLatin1String("Close")) return button;
    }
    return nullptr;
  }
};

// The frame comes around the client area that the window has elsewhere: the same size, the
// controls at the same places within it.
TEST_F(OwnFrame, ComesAroundTheClientAreaAndItsControls) {
  window::FormServices plain{sockets, echo, Names(), "", {}, window::WindowFrame::Desktop};
  const window::IPDnsLookUpForm unframed(std::move(plain));
  EXPECT_EQ(window::ClientArea(unframed), unframed.rect());

  const QRect client = window::ClientArea(*form);
  EXPECT_EQ(client.size(), unframed.size());
  EXPECT_EQ(form->size(), CaptionFrame(client.size()).Surface().size());
  EXPECT_EQ(client.topLeft(), QPoint(CaptionFrame::kMargins.left(), CaptionFrame::kMargins.top()));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(unframed.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form->testAttribute(Qt::WA_QuitOnClose)) << "closing it still ends the app";
  for (const char* name : {"Heading1", "Label1", "SearchDomain", "Combo1", "Check1", "text4"}) {
    SCOPED_TRACE(name);
    const auto* framed = Find<QWidget>(name);
    const auto* there = unframed.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(framed, nullptr);
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(framed->geometry(), there->geometry().translated(client.topLeft()));
  }
}

// The close button is the only control of the caption, first on the accessibility bus, named
// for what it does, and closes the window; the caption shows the title.
TEST_F(OwnFrame, CloseButtonClosesAndCaptionShowsTheTitle) {
  QAbstractButton* close = CloseButton();
  ASSERT_NE(close, nullptr);
  const CaptionFrame frame(window::ClientArea(*form).size());
  EXPECT_EQ(close->geometry(), frame.CloseButton());
  EXPECT_EQ(close->focusPolicy(), Qt::NoFocus) << "the tab order stays the controls'";

  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  QAccessibleInterface* first = window->child(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->object(), close);
  EXPECT_EQ(first->role(), QAccessible::Button);
  EXPECT_EQ(first->text(QAccessible::Name), "Close");
  ASSERT_NE(first->actionInterface(), nullptr);
  EXPECT_TRUE(first->actionInterface()->actionNames().contains(
      QAccessibleActionInterface::pressAction()));

  // Something of the window's text colour is drawn between the icon and the close button.
  const QImage shown = form->grab().toImage();
  const QColor text = form->palette().color(QPalette::WindowText);
  int titlePixels = 0;
  for (int y = frame.Title().top(); y <= frame.Title().bottom(); ++y) {
    for (int x = frame.Title().left(); x <= frame.Title().right(); ++x) {
      titlePixels += shown.pixelColor(x, y) == text;
    }
  }
  EXPECT_GT(titlePixels, 50);

  ASSERT_TRUE(ShowActive(*form));
  close->click();
  EXPECT_FALSE(form->isVisible());
}

// On a Wayland compositor that leaves the frame to the application (Weston), the window is
// framed by its own frame alone, at its fixed size: Qt draws none around it.
TEST_F(FormFixture, OnWaylandWithoutServerFramesTheWindowDrawsItsOwn) {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    GTEST_SKIP() << "the frame is the application's own only on Wayland; here it is "
                 << QGuiApplication::platformName().toStdString() << "'s";
  }
  ASSERT_EQ(window::FrameForThisDesktop(), window::WindowFrame::Own);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QWindow* window = form->windowHandle();
  EXPECT_EQ(window->frameMargins(), QMargins());
  EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window->size(), CaptionFrame(window::ClientArea(*form).size()).Surface().size());
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

}  // namespace

}  // namespace window_tests
