// The window operations of the desktop seam on an EWMH window manager. Each operation gives
// the answer Win32 would, so the portable window list, focus and gather behave as they do on
// Windows: the managed client windows stand for top-level windows, tool-like window types for
// tool windows, other workspaces for cloaking, and the window manager's client messages for
// ShowWindow, SetWindowPos and SetForegroundWindow.
//
// Handles come from the page: nothing is done to a handle that is not in the window manager's
// current client list, and no reply from the server is trusted without checking its type,
// format and length (a window may vanish between two requests; the connection's error
// handler only records the error).
#include "desktop/x11/windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/utf.h"
#include "desktop/x11/display.h"

namespace tandrel::x11 {
namespace {

constexpr std::int32_t gwlExStyle = -20;
constexpr std::int32_t wsExToolWindow = 0x80;
constexpr std::uint32_t dwmCloakedShell = 2;  // what Windows reports for another virtual desktop
constexpr std::uint32_t swpNoSize = 0x1, swpNoMove = 0x2, swpNoZOrder = 0x4, swpNoActivate = 0x10;
constexpr long sourcePager = 2;  // EWMH source indication: a pager, acting for the user
constexpr unsigned long allDesktops = 0xFFFFFFFF;
constexpr long wmStateNormal = 1, wmStateIconic = 3;
// GetWindowRect of a minimised window on Windows.
constexpr rect minimisedRect{-32000, -32000, -31840, -31976};
// Titles are read up to this many bytes: more than 255 UTF-16 units need, whatever the text.
constexpr long titleLongs = 1024;
// A window manager may animate a restore: a restored window's rectangle is at rest once
// unchanged for longer than two animation steps at 60 Hz (gather waits for that).
constexpr auto restoreQuiet = std::chrono::milliseconds(40);

struct atoms {
    Atom clientList, clientListStacking, activeWindow, currentDesktop, wmDesktop, wmName,
        utf8String, wmState, netWmState, hidden, skipTaskbar, maxVert, maxHorz, windowType,
        frameExtents, moveResize, restack, compoundText;
    // Window types that Windows would make tool windows: kept off the taskbar and the list.
    std::vector<Atom> toolTypes;
    // The other standard types: the first standard type in the list decides.
    std::vector<Atom> plainTypes;
};

atoms internAtoms(Display* dpy) {
    const char* names[] = {
        "_NET_CLIENT_LIST",  "_NET_CLIENT_LIST_STACKING",  "_NET_ACTIVE_WINDOW",
        "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",         "_NET_WM_NAME",
        "UTF8_STRING",       "WM_STATE",                   "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_WINDOW_TYPE", "_NET_FRAME_EXTENTS",
        "_NET_MOVERESIZE_WINDOW", "_NET_RESTACK_WINDOW",  "COMPOUND_TEXT",
        // tool types
        "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_UTILITY",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND",
        // plain types
        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
    };
    constexpr int count = sizeof names / sizeof names[0];
    constexpr int firstTool = 18, firstPlain = 30;
    Atom a[count] = {};
    XInternAtoms(dpy, const_cast<char**>(names), count, False, a);
    atoms r{a[0],  a[1],  a[2],  a[3],  a[4],  a[5],  a[6],  a[7],  a[8],
            a[9],  a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], {}, {}};
    r.toolTypes.assign(a + firstTool, a + firstPlain);
    r.plainTypes.assign(a + firstPlain, a + count);
    return r;
}

// One property's value, accepted only with the expected type and format.
struct property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::vector<unsigned char> bytes;   // format 8
    std::vector<unsigned long> longs;   // format 32 (Xlib hands these out as longs)
};

std::optional<property> readProperty(Display* dpy, Window w, Atom name, Atom type, int format,
                                     long maxLongs) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, w, name, 0, maxLongs, False, type, &actualType,
                                          &actualFormat, &items, &after, &data);
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (status != Success || actualType == None) return std::nullopt;
    if (type != AnyPropertyType && actualType != type) return std::nullopt;
    if (actualFormat != format || (items > 0 && data == nullptr)) return std::nullopt;
    property p;
    p.type = actualType;
    p.format = actualFormat;
    p.items = items;
    if (format == 8) {
        p.bytes.assign(data, data + items);
    } else if (format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        p.longs.assign(v, v + items);
    } else {
        return std::nullopt;
    }
    return p;
}

std::vector<Window> readWindows(Display* dpy, Window root, Atom name) {
    std::vector<Window> out;
    // A list of 2^20 windows is far beyond any desktop; the length is bounded all the same.
    if (auto p = readProperty(dpy, root, name, XA_WINDOW, 32, 1L << 20))
        for (unsigned long v : p->longs) out.push_back(static_cast<Window>(v & 0xFFFFFFFFUL));
    return out;
}

std::optional<unsigned long> readCardinal(Display* dpy, Window w, Atom name) {
    auto p = readProperty(dpy, w, name, XA_CARDINAL, 32, 1);
    if (!p || p->longs.empty()) return std::nullopt;
    return p->longs[0] & 0xFFFFFFFFUL;
}

// Latin-1 is the first 256 code points, so each byte is its own unit.
std::u16string fromLatin1(const std::vector<unsigned char>& bytes) {
    return std::u16string(bytes.begin(), bytes.end());
}

struct binding {
    connection& c;
    atoms a;

    Display* dpy() const { return c.dpy; }

    // The handle as a client window of the window manager, or nothing.
    std::optional<Window> client(hwnd h) const {
        if (h == 0 || h > 0xFFFFFFFFULL) return std::nullopt;
        const auto w = static_cast<Window>(h);
        const std::vector<Window> list = readWindows(dpy(), c.root, a.clientList);
        if (std::find(list.begin(), list.end(), w) == list.end()) return std::nullopt;
        return w;
    }

    std::vector<Atom> atomList(Window w, Atom name) const {
        std::vector<Atom> out;
        if (auto p = readProperty(dpy(), w, name, XA_ATOM, 32, 256))
            for (unsigned long v : p->longs) out.push_back(static_cast<Atom>(v));
        return out;
    }

    bool hasState(Window w, Atom state) const {
        const std::vector<Atom> s = atomList(w, a.netWmState);
        return std::find(s.begin(), s.end(), state) != s.end();
    }

    std::optional<long> icccmState(Window w) const {
        auto p = readProperty(dpy(), w, a.wmState, a.wmState, 32, 2);
        if (!p || p->longs.empty()) return std::nullopt;
        return static_cast<long>(p->longs[0]);
    }

    bool iconic(Window w) const {
        return hasState(w, a.hidden) || icccmState(w) == wmStateIconic;
    }

    bool visible(Window w) const {
        // A managed window is shown, minimised or on another workspace: Windows counts all
        // three as visible. openbox never maps a window that starts on another workspace
        // and gives it no WM_STATE yet; only a window the client withdrew is not visible.
        const auto s = icccmState(w);
        return !s || *s == wmStateNormal || *s == wmStateIconic;
    }

    bool tool(Window w) const {
        if (hasState(w, a.skipTaskbar)) return true;
        for (Atom t : atomList(w, a.windowType)) {
            if (std::find(a.toolTypes.begin(), a.toolTypes.end(), t) != a.toolTypes.end())
                return true;
            if (std::find(a.plainTypes.begin(), a.plainTypes.end(), t) != a.plainTypes.end())
                return false;
            // An extension type the window manager may not know: the next one decides.
        }
        return false;
    }

    std::uint32_t cloaked(Window w) const {
        const auto mine = readCardinal(dpy(), w, a.wmDesktop);
        const auto current = readCardinal(dpy(), c.root, a.currentDesktop);
        if (!mine || !current || *mine == allDesktops) return 0;
        return *mine != *current ? dwmCloakedShell : 0;
    }

    std::u16string title(Window w) const {
        std::u16string units;
        if (auto p = readProperty(dpy(), w, a.wmName, a.utf8String, 8, titleLongs);
            p && !p->bytes.empty()) {
            units = utf8ToUtf16(std::string(p->bytes.begin(), p->bytes.end()));
        } else if (auto q = readProperty(dpy(), w, XA_WM_NAME, AnyPropertyType, 8, titleLongs)) {
            if (q->type == XA_STRING) {
                units = fromLatin1(q->bytes);
            } else if (q->type == a.utf8String) {
                units = utf8ToUtf16(std::string(q->bytes.begin(), q->bytes.end()));
            } else if (q->type == a.compoundText) {
                units = fromCompoundText(*q);
            }
        }
        // GetWindowTextW copies up to the first NUL, at most 255 units of a 256-unit buffer.
        units = units.substr(0, units.find(u'\0'));
        if (units.size() > 255) units.resize(255);
        return units;
    }

    std::u16string fromCompoundText(property& p) const {
        XTextProperty tp{};
        tp.value = p.bytes.data();
        tp.encoding = p.type;
        tp.format = 8;
        tp.nitems = p.bytes.size();
        char** list = nullptr;
        int n = 0;
        std::u16string out;
        if (Xutf8TextPropertyToTextList(dpy(), &tp, &list, &n) >= Success && list != nullptr) {
            if (n > 0 && list[0] != nullptr) out = utf8ToUtf16(list[0]);
            XFreeStringList(list);
        }
        return out;
    }

    // Where positions are measured from: the primary monitor's corner, as the primary
    // screen's is on Windows; the screen's corner when no monitor is primary.
    point origin() const {
        const rect m = primaryMonitor(c);
        return {m.left, m.top};
    }

    struct extents {
        long left = 0, right = 0, top = 0, bottom = 0;
    };

    extents frame(Window w) const {
        extents e;
        auto p = readProperty(dpy(), w, a.frameExtents, XA_CARDINAL, 32, 4);
        if (p && p->longs.size() == 4) {
            // Unsigned 32-bit on the wire; anything beyond a screen's size is not believed.
            auto fit = [](unsigned long v) { return static_cast<long>(std::min(v, 0x7FFFUL)); };
            e = {fit(p->longs[0]), fit(p->longs[1]), fit(p->longs[2]), fit(p->longs[3])};
        }
        return e;
    }

    rect windowRect(Window w) const {
        if (iconic(w)) return minimisedRect;
        Window rootOut = 0, child = 0;
        int x = 0, y = 0, rx = 0, ry = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry(dpy(), w, &rootOut, &x, &y, &width, &height, &border, &depth) == 0)
            return {};
        if (XTranslateCoordinates(dpy(), w, c.root, 0, 0, &rx, &ry, &child) == 0) return {};
        const extents e = frame(w);
        const point o = origin();
        // The frame around the client, in 64 bits until it is known to fit.
        const std::int64_t left = std::int64_t{rx} - border - e.left - o.x;
        const std::int64_t top = std::int64_t{ry} - border - e.top - o.y;
        const std::int64_t right = std::int64_t{rx} + width + border + e.right - o.x;
        const std::int64_t bottom = std::int64_t{ry} + height + border + e.bottom - o.y;
        auto fit = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        return {fit(left), fit(top), fit(right), fit(bottom)};
    }

    void message(Window w, Atom type, long l0, long l1, long l2, long l3, long l4) const {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.serial = 0;
        ev.xclient.send_event = True;
        ev.xclient.display = dpy();
        ev.xclient.window = w;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(dpy(), c.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }

    void activate(Window w) const {
        message(w, a.activeWindow, sourcePager, CurrentTime, None, 0, 0);
    }

    void restore(Window w) const {
        if (iconic(w)) {
            // Un-minimise; a window minimised from maximised comes back maximised, as on
            // Windows. Activation deiconifies with openbox, and the map request with window
            // managers that wait for the client to map itself again (ICCCM).
            constexpr long remove = 0;
            message(w, a.netWmState, remove, static_cast<long>(a.hidden), 0, sourcePager, 0);
            XMapWindow(dpy(), w);
            activate(w);
            XFlush(dpy());
            return;
        }
        // Not minimised: SW_RESTORE leaves a maximised window at its normal size.
        constexpr long remove = 0;
        message(w, a.netWmState, remove, static_cast<long>(a.maxVert), static_cast<long>(a.maxHorz),
                sourcePager, 0);
        activate(w);
        XFlush(dpy());
    }

    void moveResize(Window w, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, std::uint32_t flags) const {
        const extents e = frame(w);
        const point o = origin();
        // X positions and sizes are 16-bit on the wire: clamp instead of wrapping around.
        auto coord = [](std::int64_t v) { return static_cast<long>(std::clamp<std::int64_t>(v, -32768, 32767)); };
        auto size = [](std::int64_t v) { return static_cast<long>(std::clamp<std::int64_t>(v, 1, 32767)); };
        // North-west gravity: x, y are the frame's outer corner, as SetWindowPos places the
        // window's outer rectangle; the size asked for is the client's, so the frame's share
        // of the Windows size is taken off.
        constexpr long northWest = 1;
        long l0 = northWest | (sourcePager << 12);
        if ((flags & swpNoMove) == 0) l0 |= (1L << 8) | (1L << 9);
        if ((flags & swpNoSize) == 0) l0 |= (1L << 10) | (1L << 11);
        message(w, a.moveResize, l0, coord(std::int64_t{x} + o.x), coord(std::int64_t{y} + o.y),
                size(std::int64_t{width} - e.left - e.right),
                size(std::int64_t{height} - e.top - e.bottom));
        // hWndInsertAfter is always HWND_TOP (0) here: without SWP_NOZORDER the window goes on top.
        constexpr long above = 0;
        if ((flags & swpNoZOrder) == 0) message(w, a.restack, sourcePager, None, above, 0, 0);
        if ((flags & swpNoActivate) == 0) activate(w);
        XFlush(dpy());
    }
};

}  // namespace

void bindWindows(desktop& d, connection& c) {
    auto b = std::make_shared<binding>(binding{c, internAtoms(c.dpy)});
    d.restoreQuiet = restoreQuiet;

    d.enumWindows = [b](const std::function<bool(hwnd)>& each) {
        // The stacking list runs bottom to top; EnumWindows runs front to back.
        std::vector<Window> order = readWindows(b->dpy(), b->c.root, b->a.clientListStacking);
        if (order.empty()) order = readWindows(b->dpy(), b->c.root, b->a.clientList);
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (!each(static_cast<hwnd>(*it))) return;
    };
    d.isWindowVisible = [b](hwnd h) {
        const auto w = b->client(h);
        return w && b->visible(*w);
    };
    d.getWindowLong = [b](hwnd h, std::int32_t index) -> std::int32_t {
        const auto w = b->client(h);
        if (!w || index != gwlExStyle) return 0;
        return b->tool(*w) ? wsExToolWindow : 0;
    };
    d.dwmCloaked = [b](hwnd h) -> std::uint32_t {
        const auto w = b->client(h);
        return w ? b->cloaked(*w) : 0;
    };
    d.getWindowText = [b](hwnd h) -> std::u16string {
        const auto w = b->client(h);
        return w ? b->title(*w) : std::u16string();
    };
    d.isIconic = [b](hwnd h) {
        const auto w = b->client(h);
        return w && b->iconic(*w);
    };
    d.showWindow = [b](hwnd h, std::int32_t cmd) {
        // SW_SHOWNORMAL (1) and SW_RESTORE (9) restore; the agent uses no other command.
        const auto w = b->client(h);
        if (w && (cmd == 1 || cmd == 9)) b->restore(*w);
    };
    d.getWindowRect = [b](hwnd h) -> rect {
        const auto w = b->client(h);
        return w ? b->windowRect(*w) : rect{};
    };
    d.setWindowPos = [b](hwnd h, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height, std::uint32_t flags) {
        if (const auto w = b->client(h)) b->moveResize(*w, x, y, width, height, flags);
    };
    d.setForegroundWindow = [b](hwnd h) {
        if (const auto w = b->client(h)) {
            b->activate(*w);
            XFlush(b->dpy());
        }
    };
}

}  // namespace tandrel::x11
