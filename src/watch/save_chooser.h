#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace watch {

// One kind of file offered: the dialog's filter and the extension it adds to a bare name.
struct SaveFilter {
  QString filter;     // such as "PNG image (*.png)"
  QString extension;  // such as "png"
};

// Asks the user for the name of a file to save to and returns at once: `chosen` comes later,
// from the loop, with the path and the index of the filter chosen, or never when the user
// cancels.
using SaveChooser =
    std::function<void(QWidget& parent, const QString& title, const std::vector<SaveFilter>& filters,
                       std::function<void(const QString& path, int filter)> chosen)>;

// The file dialog, window-modal and opened without a loop of its own; it asks before
// overwriting, with the name that will be written.
SaveChooser SaveFileDialog();

// `path`, with `filter`'s extension when it has none.
QString WithExtension(const QString& path, const SaveFilter& filter);

}  // namespace watch
