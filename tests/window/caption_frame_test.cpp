// The window's own frame where the desktop leaves the frame to it (Wayland without
// server-side decorations): a caption and a close button, nothing to minimise, maximise or
// resize.

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include "window/caption_frame.h"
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

using WaylandFrame = FormFixture;

// Qt's Wayland platform draws the frame with the decoration it was told of: the window's own
// (its margins tell it from Qt's, which are 3, 30, 3, 3), at the window's fixed size.
TEST_F(WaylandFrame, WindowFramedWithCaptionAndCloseOnlyAtItsFixedSize) {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    GTEST_SKIP() << "the frame is the application's own only on Wayland; here it is "
                 << QGuiApplication::platformName().toStdString() << "'s";
  }
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QWindow* window = form->windowHandle();
  EXPECT_EQ(window->frameMargins(), CaptionFrame::kMargins);
  EXPECT_EQ(window->size(), form->minimumSize());
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

}  // namespace

}  // namespace window_tests
