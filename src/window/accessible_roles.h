#pragma once

namespace window {

// Makes the accessibility bus show the window's own kinds of widget for what they are: the
// window as a window, each panel's heading as a heading, the lines between panels as
// separators, and the destination box as a combo box named by its accessible name (Qt names
// an editable combo box by its text on Linux, so the box would be called "www.debian.org").
// Call before the first of them is made; later calls do nothing.
void InstallAccessibleRoles();

}  // namespace window
