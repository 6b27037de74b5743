// Whether another client holds the keyboard: a screen locker (xscreensaver, light-locker,
// i3lock, xsecurelock), or a menu or a window manager's switcher for a moment. While it
// does, every key the agent synthesises goes to that client, an unlock prompt included.
#pragma once

#include "desktop/x11/connection.h"

namespace tandrel::x11 {

// One round trip. The probe asks for the keyboard with a time later than the server's
// own: the server answers AlreadyGrabbed when a client holds it and GrabInvalidTime
// otherwise, and grants nothing, so no key of the user's is ever taken and no window sees
// its focus change.
bool keyboardHeldElsewhere(connection& c);

void bindGrabProbe(desktop& d, connection& c);

}  // namespace tandrel::x11
