#include "desktop/x11/grab_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desktop/x11/display.h"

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

bool covers(rect r, rect monitor) {
    return r.left <= monitor.left && r.top <= monitor.top && r.right >= monitor.right &&
           r.bottom >= monitor.bottom;
}

onTop judge(const stackedWindow& w, rect monitor) {
    if (!w.viewable || w.inputOnly) return onTop::nothing;
    const rect& r = w.outer;
    const bool overlaps = r.left < monitor.right && r.right > monitor.left && r.top < monitor.bottom &&
                          r.bottom > monitor.top;
    if (!overlaps) return onTop::nothing;
    return covers(r, monitor) ? onTop::locker : onTop::other;
}

namespace {

// An XCB reply, freed as XCB asks; a protocol error (a window destroyed since the stack was
// read) is freed too, and read as no answer: it must not reach Xlib's error handler, which
// counts the errors of the agent's own requests.
template <typename Reply>
struct owned {
    Reply* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    owned() = default;
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    ~owned() {
        std::free(reply);
        std::free(error);
    }
};

// How many of the root's children are asked about at once, from the top: the first few
// decide nearly always, and a desktop may have hundreds of unmapped ones below.
constexpr int windowsPerAsk = 64;

struct asked {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
};

}  // namespace

bool lockerShown(connection& c) {
    xcb_connection_t* x = XGetXCBConnection(c.dpy);
    // The stack is asked first and its answer waited for last: Xlib sends its request for the
    // screen saver's state after it, through the same XCB connection, so that one round
    // trip brings both answers.
    const xcb_query_tree_cookie_t treeAsked = xcb_query_tree(x, c.root);
    bool saverOn = false;
    int saverEvent = 0, saverError = 0;
    if (XScreenSaverQueryExtension(c.dpy, &saverEvent, &saverError)) {
        XScreenSaverInfo info{};
        saverOn = XScreenSaverQueryInfo(c.dpy, c.root, &info) != 0 && info.state == ScreenSaverOn;
    }
    owned<xcb_query_tree_reply_t> tree;
    tree.reply = xcb_query_tree_reply(x, treeAsked, &tree.error);
    if (saverOn) return true;
    if (!tree.reply) return false;
    const rect monitor = primaryMonitor(c);
    const xcb_window_t* children = xcb_query_tree_children(tree.reply);
    const int n = xcb_query_tree_children_length(tree.reply);  // bottom to top
    std::vector<asked> batch;
    batch.reserve(static_cast<std::size_t>(std::min(n, windowsPerAsk)));
    for (int top = n; top > 0;) {
        const int bottom = std::max(0, top - windowsPerAsk);
        batch.clear();
        for (int i = top - 1; i >= bottom; --i)
            batch.push_back({xcb_get_window_attributes(x, children[i]), xcb_get_geometry(x, children[i])});
        xcb_flush(x);
        onTop said = onTop::nothing;
        for (const asked& a : batch) {
            if (said != onTop::nothing) {
                // Decided above: the answers still due are dropped as they come.
                xcb_discard_reply(x, a.attributes.sequence);
                xcb_discard_reply(x, a.geometry.sequence);
                continue;
            }
            owned<xcb_get_window_attributes_reply_t> attributes;
            attributes.reply = xcb_get_window_attributes_reply(x, a.attributes, &attributes.error);
            owned<xcb_get_geometry_reply_t> geometry;
            geometry.reply = xcb_get_geometry_reply(x, a.geometry, &geometry.error);
            if (!attributes.reply || !geometry.reply) continue;  // gone: it shows nothing
            const xcb_get_geometry_reply_t& g = *geometry.reply;
            const std::int32_t border = 2 * static_cast<std::int32_t>(g.border_width);
            stackedWindow w;
            w.viewable = attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE;
            w.inputOnly = attributes.reply->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
            w.outer = {g.x, g.y, g.x + static_cast<std::int32_t>(g.width) + border,
                       g.y + static_cast<std::int32_t>(g.height) + border};
            said = judge(w, monitor);
        }
        if (said != onTop::nothing) return said == onTop::locker;
        top = bottom;
    }
    return false;
}

void bindGrabProbe(desktop& d, connection& c) {
    // The stack is looked at only while someone holds the keyboard: a tick without a grab
    // costs the probe's one round trip, as before.
    d.keyboardHeldElsewhere = [&c] { return keyboardHeldElsewhere(c) && lockerShown(c); };
}

}  // namespace tandrel::x11
