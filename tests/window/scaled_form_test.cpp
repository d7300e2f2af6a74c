// The window at the scale its platform gives it (QT_SCALE_FACTOR, an X display's Xft.dpi, or a
// logical resolution of its own): every control inside the window, every text with room for it
// where its control draws it and nothing drawn over it, and the trace display's columns on
// their tab stops. window_density_tests runs these at each scale factor.

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <cstdio>
#include <string>
#include <vector>

#include "window/form_fixture.h"
#include "window/gradient_label.h"

namespace window_tests {

namespace {

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

std::string Describe(const QSize& s) {
  return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

// A text, the rectangle its control draws it in (in the form's coordinates) and how it is
// aligned there.
struct TextPlace {
  QString text;
  QFont font;
  QRect rect;
  Qt::Alignment alignment;
};

// Where the common style (Fusion's) draws a tool button's caption: inside the frame, below
// the icon or beside it, past the 4 pixels around the icon that QToolButton allows for.
QRect ToolButtonTextRect(const QToolButton& button) {
  const int frame = button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
  QRect label = button.rect().adjusted(frame, frame, -frame, -frame);
  const QSize icon = button.iconSize();
  if (button.toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
    label.adjust(0, icon.height() + 4 - 1, 0, -1);
  } else {
    label.adjust(icon.width() + 4, 0, 0, 0);
  }
  return label;
}

// Where a line edit draws its line of text: inside its frame, less its text margins.
QRect LineEditTextRect(const QLineEdit& box) {
  QStyleOptionFrame option;
  option.initFrom(&box);
  option.rect = box.contentsRect();
  option.lineWidth =
      box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
  option.state |= QStyle::State_Sunken;
  return box.style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, &box)
      .marginsRemoved(box.textMargins());
}

// Where a check box draws its caption: beside its indicator.
QRect CheckBoxTextRect(const QCheckBox& check) {
  QStyleOptionButton option;
  option.initFrom(&check);
  option.text = check.text();
  option.state |= check.isChecked() ? QStyle::State_On : QStyle::State_Off;
  return check.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &check);
}

// The text `control` shows and where. A box scrolls what it holds sideways, so only the
// height of a line of sample text counts there.
std::vector<TextPlace> TextsOf(const QWidget& control, const QWidget& form) {
  const auto place = [&](const QWidget& owner, const QString& text, const QRect& rect,
                         Qt::Alignment alignment) {
    return TextPlace{text, owner.font(), QRect(owner.mapTo(&form, rect.topLeft()), rect.size()),
                     alignment};
  };
  const Qt::Alignment leftMiddle = Qt::AlignLeft | Qt::AlignVCenter;
  const QString sample = QStringLiteral("Xg");
  if (const auto* heading = qobject_cast<const window::GradientLabel*>(&control)) {
    // The shadow is drawn `captionDepth` pixels right of and below the caption.
    const int depth = heading->Colours().captionDepth;
    return {place(control, heading->Caption(), control.rect().adjusted(0, 0, -depth, -depth),
                  Qt::AlignCenter)};
  }
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    return {place(control, label->text(), label->contentsRect(), label->alignment())};
  }
  if (const auto* button = qobject_cast<const QToolButton*>(&control)) {
    const bool under = button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
    return {place(control, button->text(), ToolButtonTextRect(*button),
                  under ? Qt::AlignCenter : leftMiddle)};
  }
  if (const auto* check = qobject_cast<const QCheckBox*>(&control)) {
    return {place(control, check->text(), CheckBoxTextRect(*check), leftMiddle)};
  }
  if (const auto* box = qobject_cast<const QLineEdit*>(&control)) {
    return {place(control, sample, LineEditTextRect(*box), leftMiddle)};
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(&control)) {
    const QLineEdit& editor = *combo->lineEdit();
    return {place(editor, sample, LineEditTextRect(editor), leftMiddle)};
  }
  return {};
}

// A sibling made after `control`, and so drawn over it, that covers part of `rect`; null if
// none does.
const QWidget* CoveredBy(const QWidget& control, const QRect& rect) {
  const QObjectList& siblings = control.parentWidget()->children();
  for (auto i = siblings.indexOf(&control) + 1; i < siblings.size(); ++i) {
    const auto* above = qobject_cast<const QWidget*>(siblings[i]);
    if (above != nullptr && !above->isHidden() && above->geometry().intersects(rect)) {
      return above;
    }
  }
  return nullptr;
}

class ScaledForm : public FormFixture {
 protected:
  void SetUp() override {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // window_density_tests reads this line to know the factor took effect.
    std::printf("scale: device pixel ratio %.2f, logical dpi %d\n", form->devicePixelRatioF(),
                form->logicalDpiX());
  }
};

TEST_F(ScaledForm, EveryControlInsideTheWindowWithRoomForItsText) {
  int texts = 0;
  for (const QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isHidden() || control->isWindow()) continue;
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_TRUE(form->rect().contains(control->geometry()))
        << Describe(control->geometry()) << " outside the window's " << Describe(form->rect());
    for (const TextPlace& text : TextsOf(*control, *form)) {
      SCOPED_TRACE(text.text.toStdString());
      ++texts;
      const QSize needed = QFontMetrics(text.font).size(Qt::TextSingleLine, text.text);
      EXPECT_LE(needed.width(), text.rect.width())
          << "needs " << Describe(needed) << " in " << Describe(text.rect);
      EXPECT_LE(needed.height(), text.rect.height())
          << "needs " << Describe(needed) << " in " << Describe(text.rect);
      const QRect drawn = QStyle::alignedRect(Qt::LeftToRight, text.alignment, needed, text.rect);
      if (const QWidget* above = CoveredBy(*control, drawn)) {
        ADD_FAILURE() << "text at " << Describe(drawn) << " under "
                      << above->objectName().toStdString() << " at "
                      << Describe(above->geometry());
      }
    }
  }
  // Three headings, seven labels, four buttons, the check box, five boxes and the combo.
  EXPECT_EQ(texts, 21);
}

// Hop lines with the widest text each column takes: the highest hop, the slowest time shown,
// the longest IPv4 address and the timed-out text.
constexpr const char* kWidestLines[] = {
    "Hop #\t255\t1200 ms\t255.255.255.255\tname.example",
    "Hop #\t255\t<10 ms\tRequest timed out.\t",
};

TEST_F(ScaledForm, HopColumnsStartOnTheirTabStops) {
  auto* display = Find<QPlainTextEdit>("text4");
  ASSERT_NE(display, nullptr);
  const QList<QTextOption::Tab> tabs = display->document()->defaultTextOption().tabs();
  ASSERT_EQ(tabs.size(), 4);
  for (const char* line : kWidestLines) {
    SCOPED_TRACE(line);
    display->setPlainText(QString::fromLatin1(line));
    const QTextBlock block = display->document()->firstBlock();
    const QTextLine layoutLine = block.layout()->lineAt(0);
    ASSERT_TRUE(layoutLine.isValid());
    const QString text = block.text();
    int column = 0;
    for (int i = 0; i < text.size(); ++i) {
      if (text[i] != '\t') continue;
      ASSERT_LT(column, tabs.size());
      // Tab positions count from the start of the line, which sits at the document margin.
      EXPECT_DOUBLE_EQ(layoutLine.cursorToX(i + 1) - layoutLine.x(), tabs[column].position)
          << "column " << column + 1 << " does not start on its tab stop";
      ++column;
    }
  }
}

}  // namespace

}  // namespace window_tests
