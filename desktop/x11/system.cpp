// The X11 agent's desktop record: input, windows and processes from their binders, and the
// Windows-only operations answered as this desktop answers them.
#include "desktop/x11/system.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "desktop/posix/processes.h"
#include "desktop/utf.h"
#include "desktop/x11/display.h"
#include "desktop/x11/grab_probe.h"
#include "desktop/x11/guardian.h"
#include "desktop/x11/input.h"
#include "desktop/x11/raw_events.h"
#include "desktop/x11/windows.h"

namespace tandrel {

desktop& systemDesktop() {
    // Filled by x11::openSystemDesktop; empty until then.
    static desktop d;
    return d;
}

namespace x11 {

namespace {

connection& theConnection() {
    static connection c;
    return c;
}

}  // namespace

int connectionFd() {
    const connection& c = theConnection();
    return c.dpy ? ConnectionNumber(c.dpy) : -1;
}

void serviceConnection() {
    connection& c = theConnection();
    if (!c.dpy) return;
    // Readable with nothing to read: the server closed the connection. Xlib would notice
    // only at the next request, and the socket would stay readable until then.
    char byte = 0;
    const ssize_t n = ::recv(ConnectionNumber(c.dpy), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        connectionLost();
    XEventsQueued(c.dpy, QueuedAfterReading);
    takeRawEvents(c);
}

void setFlushSoon(std::function<void()> arm) { theConnection().flushSoon = std::move(arm); }

void guardHeldInput() {
    connection& c = theConnection();
    if (c.dpy && c.guardian < 0) startGuardian(c);
}

void takeBackBorrowedKeys() {
    connection& c = theConnection();
    if (c.takeBackKeys) c.takeBackKeys();
}

bool openSystemDesktop(std::string& why) {
    connection& c = theConnection();
    if (c.dpy) return true;
    if (!openDisplay(c, why)) return false;
    probeRawEvents(c);
    desktop& d = systemDesktop();
    d.kind = desktopKind::x11;
    // X has no DPI virtualisation: positions are the server's pixels already.
    d.setProcessDPIAware = [] {};
    // The user's own session: there is no separate secure desktop the agent could be
    // locked out of, and no integrity levels.
    d.inputDesktopName = []() -> std::optional<std::u16string> { return u"Default"; };
    // Never called: the portable code answers "sas" on this desktop itself (desktop/sas.cpp).
    d.sendSAS = []() -> std::optional<std::string> {
        return std::string("Ctrl+Alt+Del is not available on this desktop (Linux/X11).");
    };
    // Only the policy mode shows boxes, and the X11 agent has none: standard error suffices.
    d.messageBox = [](const std::u16string* text, std::u16string_view caption, std::uint32_t) {
        const std::string line = utf16ToUtf8(caption) + ": " + (text ? utf16ToUtf8(*text) : "") + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
    bindInput(d, c);
    bindGrabProbe(d, c);
    bindWindows(d, c);
    bindProcesses(d);
    return true;
}

}  // namespace x11
}  // namespace tandrel
