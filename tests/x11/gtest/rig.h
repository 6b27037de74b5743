// What the window tests share: an agent-side connection with the window binding, a second
// connection that plays the other programs (it creates, names and observes windows), and
// observations that ask the X server itself rather than the code under test.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/x11/connection.h"

namespace tandrel::x11test {

// Protocol errors are recorded, never fatal: a test of stale handles must outlive them.
inline int errorCount = 0;
inline int recordError(Display*, XErrorEvent*) {
    ++errorCount;
    return 0;
}

inline Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// Polls cond (after syncing both connections) every 10 ms until it holds or the time is up.
inline bool waitUntil(Display* a, Display* b, const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        XSync(a, False);
        XSync(b, False);
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::vector<unsigned long> longs(Display* dpy, Window w, const char* name, Atom type) {
    Atom t = None;
    int f = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy, w, atom(dpy, name), 0, 1 << 16, False, type, &t, &f, &n, &after,
                           &data) == Success &&
        t == type && f == 32 && data != nullptr) {
        const auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data != nullptr) XFree(data);
    return out;
}

inline bool managed(Display* dpy, Window w) {
    for (unsigned long v : longs(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW))
        if (v == w) return true;
    return false;
}

inline std::optional<long> wmState(Display* dpy, Window w) {
    const auto v = longs(dpy, w, "WM_STATE", atom(dpy, "WM_STATE"));
    if (v.empty()) return std::nullopt;
    return static_cast<long>(v[0]);
}

// The window manager's frame of w: its ancestor that is a child of the root.
inline Window frameOf(Display* dpy, Window w) {
    const Window root = DefaultRootWindow(dpy);
    for (int depth = 0; depth < 16; ++depth) {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, w, &r, &parent, &kids, &n) == 0) return 0;
        if (kids != nullptr) XFree(kids);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// The frame's rectangle in root coordinates as the server has it (border included).
inline rect frameRect(Display* dpy, Window client) {
    const Window f = frameOf(dpy, client);
    Window r = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, bw = 0, depth = 0;
    if (f == 0 || XGetGeometry(dpy, f, &r, &x, &y, &w, &h, &bw, &depth) == 0) return {};
    return {x, y, x + static_cast<int>(w + 2 * bw), y + static_cast<int>(h + 2 * bw)};
}

// The root's children bottom to top, as the server stacks them, mapped back to clients.
inline std::vector<Window> serverStackingTopFirst(Display* dpy, const std::vector<Window>& clients) {
    std::vector<Window> frames;
    for (Window c : clients) frames.push_back(frameOf(dpy, c));
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &kids, &n) == 0) return out;
    for (unsigned int i = n; i-- > 0;)
        for (std::size_t j = 0; j < clients.size(); ++j)
            if (frames[j] != 0 && kids[i] == frames[j]) out.push_back(clients[j]);
    if (kids != nullptr) XFree(kids);
    return out;
}

inline Window inputFocus(Display* dpy) {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(dpy, &f, &revert);
    return f;
}

// The primary monitor as the other programs see it, else the whole screen.
inline rect primaryMonitor(Display* dpy) {
    rect out{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    for (int i = 0; m != nullptr && i < n; ++i)
        if (m[i].primary) out = {m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height};
    if (m != nullptr) XRRFreeMonitors(m);
    return out;
}

// How a test window is made before it is mapped.
struct plan {
    std::optional<std::string> netName = std::nullopt;   // _NET_WM_NAME, UTF-8
    std::optional<std::string> wmName = std::nullopt;    // WM_NAME bytes ...
    const char* wmNameType = "STRING";    // ... and their encoding
    std::vector<const char*> types = {};       // _NET_WM_WINDOW_TYPE, in order
    std::vector<const char*> states = {};      // initial _NET_WM_STATE
    std::optional<unsigned long> workspace = std::nullopt;  // initial _NET_WM_DESKTOP
    bool iconic = false;                  // WM_HINTS initial state
    int x = 100, y = 100, w = 300, h = 200;
};

// Creates and maps the window; returns it once the window manager lists it.
inline Window makeWindow(Display* dpy, const plan& s) {
    const Window root = DefaultRootWindow(dpy);
    const Window w = XCreateSimpleWindow(dpy, root, s.x, s.y, static_cast<unsigned>(s.w),
                                         static_cast<unsigned>(s.h), 0, 0, 0xFFFFFF);
    if (s.netName)
        XChangeProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), atom(dpy, "UTF8_STRING"), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(s.netName->data()),
                        static_cast<int>(s.netName->size()));
    if (s.wmName)
        XChangeProperty(dpy, w, XA_WM_NAME, atom(dpy, s.wmNameType), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(s.wmName->data()),
                        static_cast<int>(s.wmName->size()));
    auto atoms = [&](const char* prop, const std::vector<const char*>& names) {
        std::vector<long> v;
        for (const char* n : names) v.push_back(static_cast<long>(atom(dpy, n)));
        XChangeProperty(dpy, w, atom(dpy, prop), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()));
    };
    if (!s.types.empty()) atoms("_NET_WM_WINDOW_TYPE", s.types);
    if (!s.states.empty()) atoms("_NET_WM_STATE", s.states);
    if (s.workspace) {
        const long d = static_cast<long>(*s.workspace);
        XChangeProperty(dpy, w, atom(dpy, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&d), 1);
    }
    XWMHints hints{};
    hints.flags = StateHint | InputHint;
    hints.input = True;
    hints.initial_state = s.iconic ? IconicState : NormalState;
    XSetWMHints(dpy, w, &hints);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = s.x;
    size.y = s.y;
    size.width = s.w;
    size.height = s.h;
    XSetWMNormalHints(dpy, w, &size);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    // A window of another workspace is managed but never mapped, and may have no WM_STATE.
    waitUntil(dpy, dpy, [&] { return managed(dpy, w) && (s.workspace || wmState(dpy, w).has_value()); });
    return w;
}

}  // namespace tandrel::x11test
