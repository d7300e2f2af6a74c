#include "window/caption_decoration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QVersionNumber>

namespace window {

void UseCaptionDecoration(const std::string& pluginFolder) {
  if (pluginFolder.empty()) return;
  // The plugin derives from Qt's private classes as one minor version of Qt has them: with
  // another Qt they may differ, and Qt's own frame is kept.
  const QVersionNumber running = QLibraryInfo::version();
  if (running.majorVersion() != QT_VERSION_MAJOR || running.minorVersion() != QT_VERSION_MINOR) {
    return;
  }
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
