// Whether a screen locker holds the keyboard (xscreensaver, light-locker, i3lock,
// xsecurelock). While it does, every key the agent synthesises goes to it, an unlock prompt
// included. A menu or a window manager's switcher holds the keyboard too, for a moment or
// for as long as the person keeps it open: what tells a locker from them is what a locker
// shows while it holds the keyboard, a window over the whole primary monitor on top of
// every other one (or the server's own screen saver, switched on).
#pragma once

#include "desktop/x11/connection.h"

namespace tandrel::x11 {

// One round trip. The probe asks for the keyboard with a time later than the server's
// own: the server answers AlreadyGrabbed when a client holds it and GrabInvalidTime
// otherwise, and grants nothing, so no key of the user's is ever taken and no window sees
// its focus change.
bool keyboardHeldElsewhere(connection& c);

// One child of the root window, as the server has it.
struct stackedWindow {
    bool viewable = false;    // mapped, as the root is
    bool inputOnly = false;   // shows nothing, whatever its size
    rect outer{};             // in root coordinates, its border included
};

// Whether r covers all of monitor.
bool covers(rect r, rect monitor);

// What one child of the root says, looked at from the top of the stack down: nothing when
// it shows nothing on the monitor (unmapped, input-only, or wholly elsewhere), so the one
// below it decides; else whether it is a locker's, covering the whole monitor.
enum class onTop { nothing, locker, other };
onTop judge(const stackedWindow& w, rect monitor);

// Whether a locker's window is on top of the primary monitor (judge, over the root's
// children from the top) or the MIT-SCREEN-SAVER extension says the screen saver is on. Two
// round trips: the stack with the screen saver's state, then every window's attributes and
// geometry at once (XCB on Xlib's own connection).
bool lockerShown(connection& c);

// The desktop's keyboardHeldElsewhere: the keyboard held elsewhere while a locker is shown.
// Nothing beyond the one round trip of the grab probe while no one holds the keyboard.
void bindGrabProbe(desktop& d, connection& c);

}  // namespace tandrel::x11
