#include "window/accessible_roles.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QLineEdit>

#include "watch/timeline_chart.h"
#include "watch/watch_window.h"
#include "window/destination_box.h"
#include "window/gradient_label.h"
#include "window/separator_line.h"

namespace window {

namespace {

// An editable combo box as Qt shows it, its list and its edit field as children, but named
// by its accessible name; its text is its value.
class DestinationAccessible final : public QAccessibleWidget {
 public:
  explicit DestinationAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Box()->currentText();
    return QAccessibleWidget::text(t);
  }

  [[nodiscard]] int childCount() const override { return Box()->lineEdit() ? 2 : 1; }

  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    if (index == kList) return QAccessible::queryAccessibleInterface(Box()->view());
    if (index == kEdit && Box()->lineEdit()) {
      return QAccessible::queryAccessibleInterface(Box()->lineEdit());
    }
    return nullptr;
  }

  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    if (child->object() == Box()->view()) return kList;
    if (Box()->lineEdit() && child->object() == Box()->lineEdit()) return kEdit;
    return -1;
  }

  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    const QLineEdit* edit = Box()->lineEdit();
    if (edit == nullptr) return nullptr;
    const QRect onScreen(edit->mapToGlobal(QPoint(0, 0)), edit->size());
    return onScreen.contains(x, y) ? child(kEdit) : nullptr;
  }

  // The box hands its keyboard focus to its edit field, which a screen reader then reads.
  [[nodiscard]] QAccessibleInterface* focusChild() const override {
    return Box()->lineEdit() ? child(kEdit) : nullptr;
  }

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = Box()->view()->isVisible();
    state.editable = Box()->isEditable();
    return state;
  }

  [[nodiscard]] QStringList actionNames() const override {
    return {showMenuAction(), pressAction()};
  }

  // Both open the list, or close it when it is open, as a click on the arrow does.
  void doAction(const QString& name) override {
    if (name != showMenuAction() && name != pressAction()) return;
    if (Box()->view()->isVisible()) {
      Box()->hidePopup();
    } else {
      Box()->showPopup();
    }
  }

  [[nodiscard]] QStringList keyBindingsForAction(const QString& name) const override {
    if (name == showMenuAction() || name == pressAction()) return {QStringLiteral("Alt+Down")};
    return {};
  }

 private:
  static constexpr int kList = 0;
  static constexpr int kEdit = 1;

  [[nodiscard]] QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

// The application as Qt shows it, its windows as its children, and after them the popups open
// now: Qt leaves popups out of the application's children, and a menu that the bus does not
// list is silent to a screen reader that walks the tree to read it.
class ApplicationAccessible final : public QAccessibleApplication {
 public:
  [[nodiscard]] int childCount() const override {
    return QAccessibleApplication::childCount() + static_cast<int>(OpenPopups().size());
  }

  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const auto popups = OpenPopups();
    return index - windows < popups.size() ? popups[index - windows] : nullptr;
  }

  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    if (const int window = QAccessibleApplication::indexOfChild(child); window >= 0) return window;
    const int popup = static_cast<int>(OpenPopups().indexOf(child));
    return popup < 0 ? -1 : QAccessibleApplication::childCount() + popup;
  }

 private:
  static QList<QAccessibleInterface*> OpenPopups() {
    QList<QAccessibleInterface*> popups;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->type() != Qt::Popup || !window->isVisible()) continue;
      if (QAccessibleInterface* root = window->accessibleRoot()) popups.append(root);
    }
    return popups;
  }
};

// The class that InstallAccessibleRoles was given for the window.
const QMetaObject* windowClass = nullptr;

// Qt asks each factory with the class names of an object's class and then of its bases, in
// that order, and takes the first interface it gets; Qt's own factory knows only Qt's classes.
QAccessibleInterface* RoleFor(const QString& className, QObject* object) {
  if (object != nullptr && object == QCoreApplication::instance()) {
    return new ApplicationAccessible;
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (className == QLatin1String(DestinationBox::staticMetaObject.className())) {
    return new DestinationAccessible(static_cast<QComboBox*>(widget));
  }
  if (className == QLatin1String(GradientLabel::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::Heading);
  }
  if (className == QLatin1String(watch::TimelineChart::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::Chart);
  }
  if (className == QLatin1String(SeparatorLine::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::Separator);
  }
  if (className == QLatin1String(windowClass->className()) ||
      className == QLatin1String(watch::WatchWindow::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleRoles(const QMetaObject& window) {
  static const bool installed = [&window] {
    windowClass = &window;
    QAccessible::installFactory(RoleFor);
    return true;
  }();
  (void)installed;
}

}  // namespace window
