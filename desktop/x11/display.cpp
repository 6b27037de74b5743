#include "desktop/x11/display.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tandrel::x11 {
namespace {

// Written only by the handler below, which Xlib calls on the connection's own thread.
errorTally tally;

int recordError(Display*, XErrorEvent* e) {
    ++tally.count;
    tally.lastCode = e->error_code;
    return 0;
}

// Xlib ends the process after this returns; say why first, so the end is not silent.
int ioError(Display*) { connectionLost(); }

bool hasRandr15(Display* dpy) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &event, &error)) return false;
    if (!XRRQueryVersion(dpy, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

bool openDisplay(connection& c, std::string& why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why = "No X display: DISPLAY is not set. The Linux agent needs an X11 session "
              "(or XWayland); it is not starting.";
        return false;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        why = std::string("No X display: the X server at DISPLAY=") + name +
              " refused the connection or is not running; the agent is not starting.";
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        why = std::string("The X server at DISPLAY=") + name +
              " has no XTEST extension, so input cannot be injected; the agent is not starting.";
        XCloseDisplay(dpy);
        return false;
    }
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(ioError);
    c.dpy = dpy;
    c.screen = DefaultScreen(dpy);
    c.root = RootWindow(dpy, c.screen);
    return true;
}

errorTally errorsSoFar() { return tally; }

void logLine(const char* text) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::fprintf(stderr, "%s%s\n", stamp, text);
    std::fflush(stderr);
}

void connectionLost() {
    logLine("The connection to the X display was lost; the agent ends.");
    std::_Exit(1);
}

namespace {

rect askPrimaryMonitor(connection& c) {
    const rect whole{0, 0, DisplayWidth(c.dpy, c.screen), DisplayHeight(c.dpy, c.screen)};
    static const bool monitors = hasRandr15(c.dpy);
    if (!monitors) return whole;
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(c.dpy, c.root, True, &n);
    if (!info) return whole;
    rect r = whole;
    for (int i = 0; i < n; ++i) {
        if (info[i].primary && info[i].width > 0 && info[i].height > 0) {
            r = {info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
            break;
        }
    }
    XRRFreeMonitors(info);
    return r;
}

}  // namespace

rect primaryMonitor(connection& c) {
    // Asking is a round trip to the server (about 50 us here), and a move needs the monitor
    // three times (the screen size twice, the position once), the watcher once per tick:
    // under a fast helper that waiting was half the agent's time. Monitors change at a
    // person's pace, so the answer is kept for a moment.
    const auto now = std::chrono::steady_clock::now();
    if (!c.monitorKnown || now - c.monitorAt >= monitorMemory) {
        c.monitor = askPrimaryMonitor(c);
        c.monitorAt = now;
        c.monitorKnown = true;
    }
    return c.monitor;
}

}  // namespace tandrel::x11
