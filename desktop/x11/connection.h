// The agent's one connection to the X server: opened once at start, used only from the
// thread that runs the io_context. Only the files of desktop/x11 see Xlib.
#pragma once

#include <X11/Xlib.h>

#include <chrono>

#include "desktop/desktop.h"

namespace tandrel::x11 {

struct connection {
    Display* dpy = nullptr;
    Window root = 0;
    int screen = 0;

    // The primary monitor as last asked of the server (see primaryMonitor).
    rect monitor{};
    std::chrono::steady_clock::time_point monitorAt{};
    bool monitorKnown = false;
};

}  // namespace tandrel::x11
