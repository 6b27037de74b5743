// The input operations of the desktop seam on X: screen size, cursor, key state, and
// SendInput records carried out through XTest.
#pragma once

#include "desktop/desktop.h"
#include "desktop/x11/connection.h"

namespace tandrel::x11 {

// Fills getSystemMetrics, getCursorPos, getAsyncKeyState, mapVirtualKey, sendInput and
// flushInput, each with its Windows meaning on the primary monitor; mouse records wait in
// the connection's buffer until flushInput. c must outlive d.
void bindInput(desktop& d, connection& c);

}  // namespace tandrel::x11
