#include "desktop/x11/grab_probe.h"

#include <X11/Xatom.h>

#include <chrono>
#include <cstdint>

namespace tandrel::x11 {
namespace {

using steady = std::chrono::steady_clock;

// The server's clock (milliseconds, 32 bits) as last read, and when.
struct serverClock {
    bool known = false;
    Window probe = 0;  // an unmapped window of ours whose property changes carry the time
    Time at = 0;
    steady::time_point readAt{};
};

serverClock& theClock() {
    static serverClock sc;
    return sc;
}

// A property change is the one request whose event carries the server's current time.
void readServerTime(connection& c, serverClock& sc) {
    if (sc.probe == 0) {
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        sc.probe = XCreateWindow(c.dpy, c.root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                 CWEventMask, &attrs);
    }
    XChangeProperty(c.dpy, sc.probe, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    XWindowEvent(c.dpy, sc.probe, PropertyChangeMask, &e);
    sc.at = e.xproperty.time;
    sc.readAt = steady::now();
    sc.known = true;
}

}  // namespace

bool keyboardHeldElsewhere(connection& c) {
    serverClock& sc = theClock();
    if (!sc.known) readServerTime(c, sc);
    const auto passed =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - sc.readAt).count();
    // A minute ahead of the server: far enough for any drift between the clocks, near
    // enough that the server never takes it for a time in the past (its clock wraps).
    const Time later = static_cast<std::uint32_t>(sc.at + static_cast<std::uint64_t>(passed) + 60'000u);
    const int r = XGrabKeyboard(c.dpy, c.root, False, GrabModeAsync, GrabModeAsync, later);
    if (r == GrabSuccess) {
        // Our idea of the server's time was wrong: give the keyboard back at once and read
        // the time afresh next time.
        XUngrabKeyboard(c.dpy, CurrentTime);
        XFlush(c.dpy);
        sc.known = false;
        return false;
    }
    return r == AlreadyGrabbed || r == GrabFrozen;
}

void bindGrabProbe(desktop& d, connection& c) {
    d.keyboardHeldElsewhere = [&c] { return keyboardHeldElsewhere(c); };
}

}  // namespace tandrel::x11
