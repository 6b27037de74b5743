// The window operations of the desktop seam on an EWMH window manager: the stacking list,
// titles, minimised and off-workspace windows, restore, move/resize and bring-to-front
// through the window manager's client messages.
#pragma once

#include "desktop/desktop.h"
#include "desktop/x11/connection.h"

namespace tandrel::x11 {

// Fills enumWindows, isWindowVisible, getWindowLong, dwmCloaked, getWindowText, isIconic,
// showWindow, getWindowRect, setWindowPos and setForegroundWindow, each with its Windows
// meaning. c must outlive d.
void bindWindows(desktop& d, connection& c);

}  // namespace tandrel::x11
