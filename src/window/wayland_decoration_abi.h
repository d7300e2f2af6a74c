#pragma once

// The two classes of Qt's Wayland client library that a window decoration plugin derives
// from. Qt keeps them private and Debian ships no private headers of the library, so they are
// declared here as Qt 6.4 builds them: the same bases, the same virtual functions in the same
// order (checked against the vtables of libQt6WaylandClient.so.6 6.4.2 and of Qt's own
// plugin), and no data beyond QObject's. CMakeLists.txt builds the plugin only against a Qt
// of that minor version. No moc runs over this header: the meta-objects are the library's.

#include <QEventPoint>
#include <QMargins>
#include <QObject>
#include <QPointF>
#include <QStringList>

class QPaintDevice;
class QWindow;

namespace QtWaylandClient {

class QWaylandInputDevice;
class QWaylandWindow;

class Q_DECL_IMPORT QWaylandAbstractDecoration : public QObject {
  Q_OBJECT

 public:
  enum MarginsType { Full, ShadowsExcluded, ShadowsOnly };

  QWaylandAbstractDecoration();
  ~QWaylandAbstractDecoration() override;

  void update();
  [[nodiscard]] QWindow* window() const;

  [[nodiscard]] virtual QMargins margins(MarginsType marginsType = Full) const = 0;
  virtual bool handleMouse(QWaylandInputDevice* inputDevice, const QPointF& local,
                           const QPointF& global, Qt::MouseButtons buttons,
                           Qt::KeyboardModifiers mods) = 0;
  virtual bool handleTouch(QWaylandInputDevice* inputDevice, const QPointF& local,
                           const QPointF& global, QEventPoint::State state,
                           Qt::KeyboardModifiers mods) = 0;

 protected:
  virtual void paint(QPaintDevice* device) = 0;

  void setMouseButtons(Qt::MouseButtons buttons);
  void startMove(QWaylandInputDevice* inputDevice, Qt::MouseButtons buttons);
  bool isLeftClicked(Qt::MouseButtons newMouseButtonState);
  bool isLeftReleased(Qt::MouseButtons newMouseButtonState);
};

class Q_DECL_IMPORT QWaylandDecorationPlugin : public QObject {
  Q_OBJECT

 public:
  explicit QWaylandDecorationPlugin(QObject* parent = nullptr);
  ~QWaylandDecorationPlugin() override;

  virtual QWaylandAbstractDecoration* create(const QString& key,
                                             const QStringList& paramList) = 0;
};

}  // namespace QtWaylandClient

#define IPDNS_WAYLAND_DECORATION_IID \
  "org.qt-project.Qt.WaylandClient.QWaylandDecorationFactoryInterface.5.4"
