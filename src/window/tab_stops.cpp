/*
 * Turns tab stops given in dialog template units into pixel stops on a plain text box.
 * AverageCharWidth measures the box's font, DialogUnitsToPixels scales a unit count by it, and
 * SetTabStops puts the default spacing in place before adding any explicit left stops, then
 * repaints the box.
 */
#include "window/tab_stops.h"

#include <QFontMetrics>
#include <QList>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextOption>

namespace window {

namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Half of the 52 letters. For a width of 364: 364 / 26 = 14, then (14 + 1) / 2 = 7, which matches
// 364 / 52 = 7.
constexpr int kAlphabetHalf = 26;

void SetOption(QPlainTextEdit& box, const QTextOption& option) {
  box.document()->setDefaultTextOption(option);
}

}  // namespace

int AverageCharWidth(const QFontMetrics& metrics) {
  // Rounds width / 52 to the nearest integer without floating point: (width / 26 + 1) / 2.
  return (metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)) / kAlphabetHalf + 1) / 2;
}

int DialogUnitsToPixels(int dialogUnits, int averageCharWidth) {
  // The division truncates. At an average width of 7, 32 units give 32 * 7 / 4 = 56 pixels.
  return dialogUnits * averageCharWidth / kDialogUnitsPerAverageChar;
}

void SetTabStops(QPlainTextEdit& box, std::span<const int> stopsInDialogUnits) {
  const int averageCharWidth = AverageCharWidth(box.fontMetrics());
  QTextOption option = box.document()->defaultTextOption();
  // Explicit stops are cleared first, so stops from an earlier call do not outlive an empty list.
  option.setTabs({});
  option.setTabStopDistance(DialogUnitsToPixels(kDefaultTabStopDialogUnits, averageCharWidth));
  SetOption(box, option);

  if (!stopsInDialogUnits.empty()) {
    QList<QTextOption::Tab> tabs;
    for (const int stop : stopsInDialogUnits) {
      tabs.append(QTextOption::Tab(DialogUnitsToPixels(stop, averageCharWidth),
                                   QTextOption::LeftTab));
    }
    option.setTabs(tabs);
    SetOption(box, option);
  }
  // Repaints, so text already shown is drawn at the new stops.
  box.viewport()->update();
}

}  // namespace window
