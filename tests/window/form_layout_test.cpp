// The window and every control as drawn up in twips, converted at the screen's resolution.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cmath>

#include "window/drawn_frame.h"
#include "window/form_fixture.h"
#include "window/gradient_label.h"

namespace window_tests {

namespace {

// A rectangle in twips, 1440 to the inch, turned into pixels by Expected.
struct Twips {
  int left, top, width, height;
};

// One row of the layout table: the control's object name, expected class, caption and twip
// rectangle.
struct ControlCase {
  const char* name;
  const char* kind;     // Qt class the control is made of
  const char* caption;  // its caption, or for boxes the accessible name that says its role
  Twips twips;
};

// Width and height are compared as the pixel distance between the converted edges.
QRect Expected(const Twips& t, const QWidget& w) {
  const auto px = [](int twips, int dpi) {
    // Rounds to the nearest pixel: at 96 dpi, 2400 twips is 2400*96/1440 = 160 px, and 375 twips
    // is 25 px.
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
  };
  const int x = px(t.left, w.logicalDpiX());
  const int y = px(t.top, w.logicalDpiY());
  // Width and height come from rounded edges, so neighbours meet exactly. At 144 dpi StopTrace's
  // top 4365 rounds to 437 and its bottom 4650 to 465, giving 28 px where rounding 285 alone gives
  // 29. Its top also equals Text1's rounded bottom.
  return {x, y, px(t.left + t.width, w.logicalDpiX()) - x,
          px(t.top + t.height, w.logicalDpiY()) - y};
}

// Labels and buttons give their text, GradientLabel gives its Caption, and anything else (line
// edits, the combo, the display) falls to its accessible name, which the table's caption is then
// compared against.
QString CaptionOf(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* heading = qobject_cast<window::GradientLabel*>(control)) return heading->Caption();
  return control->accessibleName();
}

using FormLayout = FormFixture;

// For each row, checks that the control exists, has the right class, caption, accessible name and
// position relative to the client area, and is not hidden.
TEST_F(FormLayout, EveryControlWithItsCaptionAndPlace) {
  const ControlCase cases[] = {
      {"Heading1", "window::GradientLabel", "Search Domain Name", {2400, 0, 2175, 375}},
      {"Label1", "QLabel", " Enter IP address ", {120, 360, 2415, 375}},
      {"IPAddress", "QLineEdit", "address to look up", {2520, 360, 2055, 375}},
      {"SearchDomain", "QToolButton", "Search", {5160, 360, 1335, 855}},
      {"Label2", "QLabel", " Domain name  is ", {120, 840, 2415, 375}},
      {"DomainNameSearch", "QLineEdit", "name found", {2520, 840, 2055, 375}},
      {"Heading2", "window::GradientLabel", "Search for IP Address", {2400, 1440, 2295, 375}},
      {"Label3", "QLabel", " Enter Domain Name ", {120, 1920, 2415, 375}},
      {"DomainName", "QLineEdit", "name to look up", {2520, 1920, 2055, 375}},
      {"SearchIP", "QToolButton", "Search", {5160, 1920, 1335, 855}},
      {"Label4", "QLabel", " IP address is", {120, 2400, 2415, 375}},
      {"IPSearch", "QLineEdit", "address found", {2520, 2400, 2055, 375}},
      {"Heading3", "window::GradientLabel", "Trace Route of Host Name ", {2160, 3000, 2775, 375}},
      {"Label5", "QLabel", " Trace Route To:", {120, 3480, 1695, 375}},
      {"Combo1", "QComboBox", "destination host name", {1920, 3480, 3495, 315}},
      {"command1", "QToolButton", "Trace", {5760, 3480, 1335, 855}},
      {"Label6", "QLabel", "Resolved Host IP", {120, 3960, 1695, 375}},
      {"Text1", "QLineEdit", "resolved destination address", {1920, 3960, 3495, 405}},
      {"StopTrace", "QToolButton", "Stop", {5760, 4365, 1335, 285}},
      {"Check1", "QCheckBox", "Resolve Host  IP Addresses", {120, 4440, 2895, 255}},
      {"Label7", "QLabel", "Trace Route Display", {3000, 4440, 2055, 255}},
      {"text4", "QPlainTextEdit", "trace display", {120, 4680, 7095, 2775}},
  };
  // Where the window draws its own frame, the controls sit inside it.
  const QPoint client = window::ClientArea(*form).topLeft();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* control = Find<QWidget>(c.name);
    ASSERT_NE(control, nullptr);
    // inherits() matches the meta-object class name, so a kind must be spelled as Qt registers it,
    // namespace included, e.g. "window::GradientLabel".
    EXPECT_TRUE(control->inherits(c.kind)) << control->metaObject()->className();
    EXPECT_EQ(CaptionOf(control), QString::fromLatin1(c.caption));
    // Required even of labels and buttons, whose caption was checked through their text.
    EXPECT_FALSE(control->accessibleName().isEmpty());
    // Subtracting the client area's top-left measures from inside any frame the window draws
    // itself.
    EXPECT_EQ(control->geometry().translated(-client), Expected(c.twips, *control));
    // isHidden rather than isVisible: the fixture never shows the form, so isVisible would be
    // false for every control.
    EXPECT_FALSE(control->isHidden());
  }
}

TEST_F(FormLayout, SeparatorsAndHiddenPayloadField) {
  // Each separator is checked only for x, y and width, because Expected gives a zero-height
  // rectangle for a line.
  for (const auto& [name, top] : {std::pair{"Line1", 1320}, std::pair{"Line2", 2880}}) {
    SCOPED_TRACE(name);
    auto* line = Find<QFrame>(name);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->frameShape(), QFrame::HLine);
    // Here the expected rectangle is shifted by the client offset instead of shifting the
    // control's geometry back; the comparison is the same.
    const QRect expected =
        Expected({0, top, 6960, 0}, *line).translated(window::ClientArea(*form).topLeft());
    EXPECT_EQ(line->x(), expected.x());
    EXPECT_EQ(line->y(), expected.y());
    EXPECT_EQ(line->width(), expected.width());
  }
  auto* payload = Find<QLineEdit>("Text3");
  ASSERT_NE(payload, nullptr);
  // Text3 must exist yet stay hidden.
  EXPECT_TRUE(payload->isHidden());
}

TEST_F(FormLayout, FixedSizeToolWindowWithCaptionAndIcon) {
  EXPECT_EQ(form->windowTitle(), "IP/DNS LookUp/Trace Route");
  const QRect client = Expected({0, 0, 7305, 7635}, *form);
  EXPECT_EQ(window::ClientArea(*form).size(), client.size());
  // Equal minimum, maximum and current sizes make the window fixed-size.
  EXPECT_EQ(form->minimumSize(), form->size());
  EXPECT_EQ(form->maximumSize(), form->size());
  const Qt::WindowFlags flags = form->windowFlags();
  // Masking isolates the window type bits, which must be exactly Qt::Tool whatever hints are also
  // set.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  // A client area equal to the whole rect means the system supplies the frame, so its button hints
  // are checked instead.
  if (window::ClientArea(*form) == form->rect()) {
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  } else {
    // The window's own frame, with its own close button (caption_frame_test.cpp).
    EXPECT_EQ(flags & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
  }
  EXPECT_FALSE(form->windowIcon().isNull());
  for (const char* button : {"SearchDomain", "SearchIP", "command1", "StopTrace"}) {
    SCOPED_TRACE(button);
    EXPECT_FALSE(Find<QAbstractButton>(button)->icon().isNull());
  }
}

// QFontInfo reports the family actually matched, so either the requested family or its fallback
// may be installed, but the size is read from the requested font.
TEST_F(FormLayout, FontsFallBackToInstalledFamilies) {
  const QStringList sans{"MS Sans Serif", "Liberation Sans"};
  const QStringList comic{"Comic Sans MS", "Comic Neue"};
  // Rows hold references to sans and comic, which live for the whole test.
  const struct {
    const char* name;
    const QStringList& families;
    double points;
    bool bold;
  } cases[] = {
      {"Check1", sans, 8.25, true},        {"Text1", sans, 8.25, true},
      {"Combo1", sans, 8.25, true},        {"command1", sans, 8.25, true},
      {"Label5", sans, 8.25, true},        {"Label6", sans, 8.25, true},
      {"IPAddress", sans, 8.25, true},     {"DomainNameSearch", sans, 8.25, true},
      {"DomainName", sans, 8.25, true},    {"IPSearch", sans, 8.25, true},
      {"Label1", sans, 9.75, true},        {"Label4", sans, 9.75, true},
      {"SearchDomain", sans, 9.75, true},  {"SearchIP", sans, 9.75, true},
      {"Label7", comic, 9.75, true},       {"Heading1", sans, 9.75, false},
      {"Heading3", sans, 9.75, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* control = Find<QWidget>(c.name);
    ASSERT_NE(control, nullptr);
    const QFontInfo info(control->font());
    EXPECT_TRUE(c.families.contains(info.family())) << info.family().toStdString();
    // Compares the requested point size exactly, so it must be set as 8.25 or 9.75 and not
    // derived.
    EXPECT_DOUBLE_EQ(control->font().pointSizeF(), c.points);
    // Boldness is read from the matched font; Heading1 and Heading3 must come out regular.
    EXPECT_EQ(info.bold(), c.bold);
  }
}

TEST_F(FormLayout, Colours) {
  const QColor grey(224, 224, 224), darkBlue(0, 0, 192), darkRed(128, 0, 0);
  for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) {
    SCOPED_TRACE(name);
    auto* label = Find<QLabel>(name);
    EXPECT_EQ(label->palette().color(QPalette::Window), grey);
    // The grey Window colour shows only when the label fills its own background.
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), darkBlue);
    // Label1 to Label6 carry a frame; Label7 must have none.
    EXPECT_NE(label->frameShape(), QFrame::NoFrame);
  }
  for (const char* name : {"Label5", "Label6"}) {
    SCOPED_TRACE(name);
    auto* label = Find<QLabel>(name);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), darkBlue);
    EXPECT_NE(label->frameShape(), QFrame::NoFrame);
  }
  auto* label7 = Find<QLabel>("Label7");
  EXPECT_EQ(label7->palette().color(QPalette::WindowText), darkRed);
  EXPECT_EQ(label7->frameShape(), QFrame::NoFrame);
  // Their surfaces are fixed along with their text, and in a light theme they are the window's.
  for (const char* name : {"Label5", "Label6", "Label7"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Find<QLabel>(name)->palette().color(QPalette::Window),
              form->palette().color(QPalette::Window));
  }

  for (const char* name : {"IPAddress", "DomainNameSearch", "DomainName", "IPSearch"}) {
    SCOPED_TRACE(name);
    const QPalette palette = Find<QLineEdit>(name)->palette();
    // Input and result boxes take their base from the button colour, with black text whatever the
    // theme.
    EXPECT_EQ(palette.color(QPalette::Base), palette.color(QPalette::Button));
    EXPECT_EQ(palette.color(QPalette::Text), QColor(Qt::black));
  }
  for (const char* name : {"Heading1", "Heading2", "Heading3"}) {
    SCOPED_TRACE(name);
    const auto& look = Find<window::GradientLabel>(name)->Colours();
    EXPECT_EQ(look.from, QColor(0, 0, 255));
    EXPECT_EQ(look.to, QColor(0, 128, 0));
    // Each heading runs from pure blue to dark green with a caption depth of 1.
    EXPECT_EQ(look.captionDepth, 1);
  }
}

TEST_F(FormLayout, ResultBoxesReadOnlyDisplayScrollsBothWays) {
  EXPECT_TRUE(Find<QLineEdit>("DomainNameSearch")->isReadOnly());
  EXPECT_TRUE(Find<QLineEdit>("IPSearch")->isReadOnly());
  for (const char* name : {"IPAddress", "DomainName", "Text1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Find<QLineEdit>(name)->isReadOnly());
  }
  auto* display = Find<QPlainTextEdit>("text4");
  // The trace display stays editable; only the two result boxes are read-only.
  EXPECT_FALSE(display->isReadOnly());
  EXPECT_EQ(display->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(display->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(display->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(Find<QComboBox>("Combo1")->isEditable());
}

TEST_F(FormLayout, TabOrderRunsPanelByPanelTopToBottom) {
  const QStringList expected{"IPAddress", "SearchDomain", "DomainNameSearch",
                             "DomainName", "SearchIP",    "IPSearch",
                             "Combo1",    "command1",     "Text1",
                             "StopTrace", "Check1",       "text4"};
  QStringList order;
  QWidget* start = Find<QWidget>("IPAddress");
  QWidget* w = start;
  // Walks the whole focus chain from IPAddress until it returns there. Other widgets and repeats
  // are skipped, so only the relative order of the listed controls is compared.
  do {
    if (expected.contains(w->objectName()) && !order.contains(w->objectName())) {
      order << w->objectName();
    }
    w = w->nextInFocusChain();
  } while (w != start);
  EXPECT_EQ(order, expected);
  for (const QString& name : expected) {
    SCOPED_TRACE(name.toStdString());
    // Chain order alone does not make a tab stop, so each listed control must also accept Tab
    // focus.
    EXPECT_TRUE(Find<QWidget>(name.toLatin1().constData())->focusPolicy() & Qt::TabFocus);
  }
}

TEST_F(FormLayout, LabelsNameTheBoxesBesideThem) {
  const struct {
    const char* label;
    const char* box;
  } cases[] = {{"Label1", "IPAddress"}, {"Label2", "DomainNameSearch"}, {"Label3", "DomainName"},
               {"Label4", "IPSearch"},  {"Label5", "Combo1"},           {"Label6", "Text1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The buddy link ties each label to the box beside it, so the label's mnemonic moves focus
    // there.
    EXPECT_EQ(Find<QLabel>(c.label)->buddy(), Find<QWidget>(c.box));
  }
}

}  // namespace

}  // namespace window_tests
