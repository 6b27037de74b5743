// The agent's one connection to the X server: opened once at start, used only from the
// thread that runs the io_context. Only the files of desktop/x11 see Xlib.
#pragma once

#include <X11/Xlib.h>

namespace tandrel::x11 {

struct connection {
    Display* dpy = nullptr;
    Window root = 0;
    int screen = 0;
};

}  // namespace tandrel::x11
