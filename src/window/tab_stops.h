#pragma once

#include <span>

class QFontMetrics;
class QPlainTextEdit;

// Tab stops of a multi-line text box, given in dialog template units.
namespace window {

// A dialog template unit is a quarter of the font's average character width.
inline constexpr int kDialogUnitsPerAverageChar = 4;
// The stops a box has before any are set: one every 32 dialog units.
inline constexpr int kDefaultTabStopDialogUnits = 32;

// The average character width of a font, measured over the Latin alphabet as dialog units
// are defined: the width of "A".."Z" "a".."z" over 52, rounded.
int AverageCharWidth(const QFontMetrics& metrics);

// Pixels for `dialogUnits` horizontal dialog template units.
int DialogUnitsToPixels(int dialogUnits, int averageCharWidth);

// Replaces the box's tab stops by the default ones, then sets `stopsInDialogUnits` (measured
// with the box's font) and redraws it. An empty list leaves the default stops.
void SetTabStops(QPlainTextEdit& box, std::span<const int> stopsInDialogUnits);

}  // namespace window
