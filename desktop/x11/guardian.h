// A small process forked when the agent starts serving that outlives it: it holds its own X
// connection, learns from the agent over a socket which keys and buttons the agent holds
// down, and releases those when the agent's end closes. It runs in a session of its own, so
// a signal to the agent's process group does not end it too. That covers the ends no
// handler survives (SIGKILL, a crash): without it a key the helper held would stay down in
// the X server, and every later click of the local user would be a Ctrl+Shift drag.
#pragma once

#include "desktop/x11/connection.h"

namespace tandrel::x11 {

// Forks the guardian and keeps the socket's end in c. False (and nothing kept) when it
// cannot be started; the agent then runs without one.
bool startGuardian(connection& c);

enum class held : unsigned char { key, button };

// Tells the guardian of one press or release of the XTest device. A press is told before its
// request is written and a release after its request was flushed to the server, so that
// whatever moment the agent dies at, the guardian's list holds at least what is down.
// A guardian found gone (it ended, or never reached the display) is said once in the log
// and replaced, and the new one told what is down; when none can be started, what is down
// is released at once.
void tellGuardian(connection& c, held kind, unsigned code, bool down);

// The guardian's own loop, reading the socket at fd: returns when it closes, after
// releasing what was held on dpy. Split from the fork so a test can drive it.
void guard(int fd, Display* dpy);

}  // namespace tandrel::x11
