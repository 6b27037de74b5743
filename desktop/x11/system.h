// The X11 agent's desktop: systemDesktop() bound to the X server of $DISPLAY.
#pragma once

#include <functional>
#include <string>

#include "desktop/desktop.h"

namespace tandrel::x11 {

// Opens the display and fills systemDesktop(). Called once, by the X11 agent's main, on the
// thread that then runs the io_context; no Xlib call happens before it. False, with the
// reason for a person in why, when there is no display to drive.
bool openSystemDesktop(std::string& why);

// The connection's socket, for the agent to watch; -1 before openSystemDesktop.
int connectionFd();
// Reads what the server has sent (when the socket became readable), so that a server that
// has gone away ends the agent at once, not at its next command. Events stay queued for
// the parts of the binding that look for them.
void serviceConnection();
// Sets how a flush is arranged for input that no flushInput follows soon (the agent arms a
// short timer on its io_context).
void setFlushSoon(std::function<void()> arm);
// Starts the guardian that releases what the agent holds however the agent ends (guardian.h).
void guardHeldInput();
// Once the port is bound: takes back the spare keycodes an earlier agent left borrowed.
void takeBackBorrowedKeys();

}  // namespace tandrel::x11
