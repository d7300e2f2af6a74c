#pragma once

struct QMetaObject;

namespace window {

// Makes the accessibility bus show the window's own kinds of widget for what they are: the
// window (of class `window`) and each watch window as a window, each panel's heading as a heading, the lines between
// panels as separators, and the destination box as a combo box named by its accessible name
// (Qt names an editable combo box by its text on Linux, so the box would be called
// "www.debian.org"); and the application lists its open popups among its windows, as Qt does
// not, so that a context menu can be read. The window names its own class, so that the roles depend on the window's
// parts only and not on the window that uses them. Call before the first of them is made;
// later calls do nothing.
void InstallAccessibleRoles(const QMetaObject& window);

}  // namespace window
