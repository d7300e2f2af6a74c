#include "window/caption_decoration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace window {

void UseCaptionDecoration(const std::string& pluginFolder) {
  if (pluginFolder.empty()) return;
  const QString folder = QString::fromStdString(pluginFolder);
  if (!QFileInfo(QDir(folder).filePath(QString::fromLatin1(kDecorationSubfolder))).isDir()) {
    return;
  }
  QCoreApplication::addLibraryPath(folder);
  if (qEnvironmentVariableIsEmpty("QT_WAYLAND_DECORATION")) {
    qputenv("QT_WAYLAND_DECORATION", kCaptionDecorationKey);
  }
}

}  // namespace window
