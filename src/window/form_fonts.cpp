#include "window/form_fonts.h"

#include <QStringList>

namespace window {

namespace {

QFont MakeFont(const QStringList& families, QFont::StyleHint hint, double points,
               FontWeight weight) {
  QFont font;
  // Qt takes the first family of the list that is installed; the style hint decides when none
  // of them is.
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setPointSizeF(points);
  font.setBold(weight == FontWeight::Bold);
  return font;
}

}  // namespace

QFont SansSerifFont(double points, FontWeight weight) {
  return MakeFont({"MS Sans Serif", "Liberation Sans", "Arimo", "Arial", "DejaVu Sans"},
                  QFont::SansSerif, points, weight);
}

QFont ComicFont(double points, FontWeight weight) {
  return MakeFont({"Comic Sans MS", "Comic Neue", "Comic Relief"}, QFont::Fantasy, points, weight);
}

}  // namespace window
