// The parts of the Win32 binding, each filling its share of the desktop record.
#pragma once

#include "desktop/desktop.h"

namespace tandrel::win32 {

// Screen metrics, cursor, key state and SendInput (input.cpp).
void bindInput(desktop& d);
// The input and own desktops' names, the windows in front and under a point, and the
// integrity-level calls on a window's process (integrity.cpp).
void bindIntegrity(desktop& d);
// Window enumeration, queries, placement and focus, and the message box (windows.cpp).
void bindWindows(desktop& d);
// sas.dll's SendSAS (sas.cpp).
void bindSAS(desktop& d);
// Environment, files and child processes (processes.cpp).
void bindProcesses(desktop& d);
// The owner of a TCP socket: the TCP table and the process's token (socket_owner.cpp).
void bindSocketOwner(desktop& d);

}  // namespace tandrel::win32
