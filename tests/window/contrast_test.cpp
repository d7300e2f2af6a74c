// Every text of the window against its own background, under a light and a dark application
// palette: the WCAG contrast ratio, worked out from the colours the widgets hold. And the
// check box's indicator against the window, measured on the window as drawn.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "window/form_fixture.h"
#include "window/gradient_label.h"

namespace window_tests {

namespace {

// WCAG 2 asks at least this much of body text.
constexpr double kMinimumRatio = 4.5;
// ... and this much of what shows a control's boundary against its surroundings.
constexpr double kMinimumBoundaryRatio = 3.0;

// WCAG 2 relative luminance of an sRGB colour.
double Luminance(const QColor& colour) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The palette Fusion gives a dark desktop (Qt's GTK platform theme under Adwaita:dark).
QPalette DarkDesktopPalette() {
  const QColor window(50, 50, 50), text(240, 240, 240), disabledText(130, 130, 130);
  QPalette palette(window);
  const struct {
    QPalette::ColorRole role;
    QColor colour;
  } roles[] = {
      {QPalette::Window, window},
      {QPalette::WindowText, text},
      {QPalette::Button, window},
      {QPalette::ButtonText, text},
      {QPalette::Base, QColor(36, 36, 36)},
      {QPalette::AlternateBase, QColor(43, 43, 43)},
      {QPalette::Text, text},
      {QPalette::PlaceholderText, text},
      {QPalette::Highlight, QColor(48, 140, 198)},
      {QPalette::HighlightedText, text},
      {QPalette::Light, QColor(75, 75, 75)},
      {QPalette::Midlight, QColor(42, 42, 42)},
      {QPalette::Mid, QColor(38, 38, 38)},
      {QPalette::Dark, QColor(33, 33, 33)},
      {QPalette::Shadow, QColor(25, 25, 25)},
      {QPalette::BrightText, QColor(75, 75, 75)},
  };
  for (const auto& r : roles) palette.setColor(r.role, r.colour);
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    palette.setColor(QPalette::Disabled, role, disabledText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Base, window);
  return palette;
}

// One text as drawn: its colour over its background.
struct TextOnSurface {
  std::string control;
  std::string what;
  QColor text;
  QColor background;
  [[nodiscard]] double Ratio() const { return ContrastRatio(text, background); }
};

// The colour showing behind `widget`: its own background where it fills it, else that of the
// nearest parent that does; the window always does.
QColor SurfaceBehind(const QWidget& widget, QPalette::ColorGroup group) {
  const QWidget* filled = &widget;
  while (!filled->autoFillBackground() && !filled->isWindow()) filled = filled->parentWidget();
  return filled->palette().color(group, filled->backgroundRole());
}

// What the user types or reads in a box, and the same text selected.
void AddBoxTexts(std::vector<TextOnSurface>& texts, const std::string& name,
                 const QPalette& palette, QPalette::ColorGroup group) {
  texts.push_back({name, "text", palette.color(group, QPalette::Text),
                   palette.color(group, QPalette::Base)});
  texts.push_back({name, "selected text", palette.color(group, QPalette::HighlightedText),
                   palette.color(group, QPalette::Highlight)});
}

// Every text of the form in colour group `group`, control by control. A disabled control is
// measured as it looks once enabled: a control nobody can use is exempt, its look when usable
// is not.
std::vector<TextOnSurface> TextsOf(const QWidget& form, QPalette::ColorGroup group) {
  std::vector<TextOnSurface> texts;
  for (const QWidget* widget : form.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&form)) continue;
    const std::string name = widget->objectName().toStdString();
    const QPalette& palette = widget->palette();
    if (const auto* heading = qobject_cast<const window::GradientLabel*>(widget)) {
      const auto& look = heading->Colours();
      texts.push_back({name, "caption over the gradient's start", look.caption, look.from});
      texts.push_back({name, "caption over the gradient's end", look.caption, look.to});
    } else if (qobject_cast<const QLabel*>(widget) || qobject_cast<const QCheckBox*>(widget)) {
      texts.push_back({name, "caption", palette.color(group, widget->foregroundRole()),
                       SurfaceBehind(*widget, group)});
    } else if (qobject_cast<const QToolButton*>(widget)) {
      // Fusion shades the face a little around the button colour.
      texts.push_back({name, "caption", palette.color(group, QPalette::ButtonText),
                       palette.color(group, QPalette::Button)});
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      AddBoxTexts(texts, name, combo->lineEdit()->palette(), group);
      AddBoxTexts(texts, name + " list", combo->view()->palette(), group);
    } else if (qobject_cast<const QLineEdit*>(widget) && !name.empty()) {
      AddBoxTexts(texts, name, palette, group);
    } else if (qobject_cast<const QPlainTextEdit*>(widget)) {
      AddBoxTexts(texts, name, palette, group);
    }
  }
  return texts;
}

std::string Rgb(const QColor& colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d,%3d,%3d", colour.red(), colour.green(), colour.blue());
  return text;
}

void PrintTable(const char* theme, const char* group, const std::vector<TextOnSurface>& texts) {
  std::printf("%s palette, %s window:\n", theme, group);
  std::printf("  %-18s %-34s %-13s %-13s %s\n", "control", "text", "colour", "background",
              "ratio");
  for (const auto& t : texts) {
    std::printf("  %-18s %-34s %-13s %-13s %5.2f\n", t.control.c_str(), t.what.c_str(),
                Rgb(t.text).c_str(), Rgb(t.background).c_str(), t.Ratio());
  }
  const auto byRatio = [](const auto& a, const auto& b) { return a.Ratio() < b.Ratio(); };
  const auto lowest = std::min_element(texts.begin(), texts.end(), byRatio);
  if (lowest != texts.end()) {
    std::printf("  lowest: %.2f (%s, %s)\n", lowest->Ratio(), lowest->control.c_str(),
                lowest->what.c_str());
  }
}

enum class Theme { Light, Dark };

struct ThemeCase {
  const char* name;
  Theme theme;
};
void PrintTo(const ThemeCase& row, std::ostream* out) { *out << row.name; }

class Contrast : public FormFixture, public testing::WithParamInterface<ThemeCase> {
 protected:
  void SetUp() override {
    saved_ = QApplication::palette();
    QApplication::setPalette(GetParam().theme == Theme::Light
                                 ? QApplication::style()->standardPalette()
                                 : DarkDesktopPalette());
    Rebuild(Names());
  }
  void TearDown() override {
    form.reset();
    QApplication::setPalette(saved_);
  }

 private:
  QPalette saved_;
};

TEST_P(Contrast, EveryTextStandsOutFromItsBackground) {
  const char* expected[] = {
      "Heading1", "Label1",  "IPAddress",   "SearchDomain", "Label2",   "DomainNameSearch",
      "Heading2", "Label3",  "DomainName",  "SearchIP",     "Label4",   "IPSearch",
      "Heading3", "Label5",  "Combo1",      "Combo1 list",  "command1", "Label6",
      "Text1",    "StopTrace", "Check1",    "Label7",       "text4"};
  for (const auto& [group, groupName] : {std::pair{QPalette::Active, "active"},
                                         std::pair{QPalette::Inactive, "inactive"}}) {
    SCOPED_TRACE(groupName);
    const auto texts = TextsOf(*form, group);
    PrintTable(GetParam().name, groupName, texts);
    for (const char* control : expected) {
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const auto& t) { return t.control == control; }))
          << control << " not measured";
    }
    for (const auto& t : texts) {
      EXPECT_GE(t.Ratio(), kMinimumRatio)
          << t.control << " " << t.what << ": text " << Rgb(t.text) << " on " << Rgb(t.background);
    }
  }
}

// The check box's indicator, unchecked and checked, as the window draws it: every pixel of its
// outermost ring but the corners (Fusion rounds them by blending them with the window) against
// the window just left of it. The box's inside is the desktop's base, which stands out from
// the window hardly at all in either theme; the ring must.
TEST_P(Contrast, CheckBoxIndicatorEdgeStandsOutFromTheWindow) {
  auto* check = Find<QCheckBox>("Check1");
  ASSERT_NE(check, nullptr);
  QStyleOptionButton option;
  option.initFrom(check);
  const QRect inBox = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
  const QRect indicator(check->mapTo(form.get(), inBox.topLeft()), inBox.size());
  for (const auto state : {Qt::Unchecked, Qt::Checked}) {
    const char* stateName = state == Qt::Checked ? "checked" : "unchecked";
    SCOPED_TRACE(stateName);
    check->setCheckState(state);
    const QImage shown = form->grab().toImage();
    ASSERT_EQ(shown.devicePixelRatio(), 1.0) << "pixels are read at the window's own";
    const QColor window = shown.pixelColor(indicator.left() - 2, indicator.center().y());
    EXPECT_EQ(window, form->palette().color(QPalette::Window)) << "beside the indicator";
    QColor weakest;
    double lowest = 0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
      for (int x = indicator.left(); x <= indicator.right(); ++x) {
        const bool ring = !indicator.marginsRemoved({1, 1, 1, 1}).contains(x, y);
        const bool corner = (x == indicator.left() || x == indicator.right()) &&
                            (y == indicator.top() || y == indicator.bottom());
        if (!ring || corner) continue;
        const QColor edge = shown.pixelColor(x, y);
        const double ratio = ContrastRatio(edge, window);
        if (weakest.isValid() && ratio >= lowest) continue;
        weakest = edge;
        lowest = ratio;
      }
    }
    std::printf("%s palette: Check1 indicator edge (%s): weakest %s on %s: %.2f\n",
                GetParam().name, stateName, Rgb(weakest).c_str(), Rgb(window).c_str(), lowest);
    EXPECT_GE(lowest, kMinimumBoundaryRatio)
        << "edge " << Rgb(weakest) << " on " << Rgb(window) << " at " << indicator.x() << ","
        << indicator.y();
  }
}

// The window's own surface follows the desktop: light under a light palette, dark under a dark
// one, its text the other way round.
TEST_P(Contrast, WindowTakesTheDesktopsShade) {
  const QPalette& palette = form->palette();
  const bool dark = Luminance(palette.color(QPalette::Window)) <
                    Luminance(palette.color(QPalette::WindowText));
  EXPECT_EQ(dark, GetParam().theme == Theme::Dark);
  EXPECT_EQ(Luminance(palette.color(QPalette::Button)) <
                Luminance(palette.color(QPalette::ButtonText)),
            dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, Contrast,
                         testing::Values(ThemeCase{"Light", Theme::Light},
                                         ThemeCase{"Dark", Theme::Dark}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

}  // namespace window_tests
