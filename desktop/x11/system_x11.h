// The X11 agent's desktop: systemDesktop() bound to the X server of $DISPLAY.
#pragma once

#include <string>

#include "desktop/desktop.h"

namespace tandrel::x11 {

// Opens the display and fills systemDesktop(). Called once, by the X11 agent's main, on the
// thread that then runs the io_context; no Xlib call happens before it. False, with the
// reason for a person in why, when there is no display to drive.
bool openSystemDesktop(std::string& why);

}  // namespace tandrel::x11
