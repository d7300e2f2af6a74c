/*
 * Builds a non-blocking save dialog. The returned callable makes a save-mode QFileDialog under
 * `parent` and keeps its default suffix matched to the selected filter. It reports the chosen
 * path, with that filter's index, through `chosen`.
 */
#include "watch/save_chooser.h"

#include <QFileDialog>
#include <QFileInfo>

namespace watch {

SaveChooser SaveFileDialog() {
  return [](QWidget& parent, const QString& title, const std::vector<SaveFilter>& filters,
            std::function<void(const QString&, int)> chosen) {
    auto* dialog = new QFileDialog(&parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    QStringList names;
    for (const SaveFilter& filter : filters) names << filter.filter;
    dialog->setNameFilters(names);
    const auto indexOf = [names](const QString& filter) {
      // A filter name not in the list maps to index 0 rather than -1.
      return std::max(0, static_cast<int>(names.indexOf(filter)));
    };
    if (!filters.empty()) dialog->setDefaultSuffix(filters.front().extension);
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [dialog, filters, indexOf](const QString& filter) {
                       dialog->setDefaultSuffix(filters[indexOf(filter)].extension);
                     });
    // The dialog frees itself when closed, so nothing else has to delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [dialog, indexOf, chosen = std::move(chosen)](const QString& path) {
                       chosen(path, indexOf(dialog->selectedNameFilter()));
                     });
    dialog->open();
  };
}

QString WithExtension(const QString& path, const SaveFilter& filter) {
  // "chart.png" is returned as it is; "chart" becomes "chart.png" for the extension "png".
  if (!QFileInfo(path).suffix().isEmpty()) return path;
  return path + QLatin1Char('.') + filter.extension;
}

}  // namespace watch
