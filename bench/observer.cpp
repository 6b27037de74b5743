#include "observer.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace bench {
namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

// Handles what Xlib has queued and what waits on the socket, without blocking; f gets each
// motion with the time its bytes were read. Stops early when f returns false.
template <class F>
bool pump(Display* d, clk::time_point& readAt, F&& f) {
    for (;;) {
        if (XQLength(d) == 0) {
            const auto t = clk::now();
            if (XEventsQueued(d, QueuedAfterReading) == 0) return true;
            readAt = t;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MotionNotify && !f(pixel{e.xmotion.x_root, e.xmotion.y_root}, readAt)) return false;
    }
}

int msLeft(clk::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

clk::time_point lastRead{};

}  // namespace

void observer::open() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) fail("observer: cannot open the X display");
    dpy = d;
    fd = ConnectionNumber(d);
    const int s = DefaultScreen(d);
    width = DisplayWidth(d, s);
    height = DisplayHeight(d, s);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = PointerMotionMask | StructureNotifyMask;
    win = XCreateWindow(d, RootWindow(d, s), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                        CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(d, win);
    XFlush(d);
    const auto end = clk::now() + std::chrono::seconds(5);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.window == win) return;
        }
        if (clk::now() > end) fail("observer: its window was not mapped within 5 s");
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, msLeft(end));
    }
}

void observer::close() {
    if (!dpy) return;
    XCloseDisplay(D(dpy));
    dpy = nullptr;
    fd = -1;
}

pixel observer::pointer() {
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned m;
    Display* d = D(dpy);
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &m);
    return {rx, ry};
}

bool observer::waitMotion(pixel p, int timeoutMs, clk::time_point& seen, int extraFd,
                          const std::function<bool()>& onExtra) {
    Display* d = D(dpy);
    const auto end = clk::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false, waitExtra = extraFd >= 0, extraReady = false;
    for (;;) {
        // The X connection first: of two things that are both waiting, the motion is not
        // taken for the later one.
        if (!found)
            pump(d, lastRead, [&](pixel at, clk::time_point t) {
                if (at != p) return true;
                seen = t;
                found = true;
                return false;
            });
        if (found && !waitExtra) return true;
        if (extraReady) {
            extraReady = false;
            if (!onExtra()) waitExtra = false;
            continue;
        }
        const int left = msLeft(end);
        if (left == 0) return found;
        pollfd fds[2] = {{fd, static_cast<short>(found ? 0 : POLLIN), 0}, {extraFd, POLLIN, 0}};
        if (::poll(fds, waitExtra ? 2 : 1, left) <= 0) continue;
        extraReady = waitExtra && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    }
}

observer::tally observer::count(long want, const std::atomic<bool>& writing, int quietMs, int limitMs,
                                const std::function<void(long)>& each) {
    Display* d = D(dpy);
    tally t;
    const auto end = clk::now() + std::chrono::milliseconds(limitMs);
    auto lastNews = clk::now();
    while (t.seen < want) {
        const long before = t.seen;
        pump(d, lastRead, [&](pixel, clk::time_point at) {
            ++t.seen;
            t.last = at;
            return t.seen < want;
        });
        if (t.seen != before) {
            lastNews = clk::now();
            if (each) each(t.seen);
        }
        if (t.seen >= want) break;
        const auto now = clk::now();
        if (now > end) break;
        if (writing) lastNews = now;
        else if (now - lastNews > std::chrono::milliseconds(quietMs)) break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    return t;
}

void observer::drain() {
    pump(D(dpy), lastRead, [](pixel, clk::time_point) { return true; });
}

}  // namespace bench
