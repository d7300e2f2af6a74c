#pragma once

#include <QFont>

// The window's two type faces, each with the families that stand in for it where it is not
// installed.
namespace window {

enum class FontWeight { Regular, Bold };

inline constexpr double kSmallPoints = 8.25;
inline constexpr double kLargePoints = 9.75;

// "MS Sans Serif", else a sans serif with the same metrics.
QFont SansSerifFont(double points, FontWeight weight);
// "Comic Sans MS", else Comic Neue.
QFont ComicFont(double points, FontWeight weight);

}  // namespace window
