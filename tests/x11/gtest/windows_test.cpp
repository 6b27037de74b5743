// The window operations on a real X server with openbox: the list the helper sees, focus,
// restore and gather, observed through a second connection that plays the other programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/input.h"
#include "desktop/window_list.h"
#include "desktop/x11/windows.h"
#include "tests/unit/desktop/gather_all.h"
#include "tests/x11/gtest/rig.h"

namespace tandrel {
namespace {

using namespace x11test;
using namespace std::chrono_literals;

struct X11Windows : ::testing::Test {
    Display* agentDpy = nullptr;  // the agent's connection, bound into d
    Display* other = nullptr;     // the other programs on the desktop
    x11::connection c;
    desktop d;
    std::vector<Window> made;

    void SetUp() override {
        XSetErrorHandler(recordError);
        agentDpy = XOpenDisplay(nullptr);
        other = XOpenDisplay(nullptr);
        ASSERT_NE(agentDpy, nullptr) << "no X display (run tests/x11/run-windows.sh)";
        ASSERT_NE(other, nullptr);
        c = {};
        c.dpy = agentDpy;
        c.root = DefaultRootWindow(agentDpy);
        c.screen = DefaultScreen(agentDpy);
        x11::bindWindows(d, c);
        // gather measures the primary screen through the metrics, as Windows' does.
        d.getSystemMetrics = [this](std::int32_t i) {
            const rect p = primaryMonitor(agentDpy);
            return i == 0 ? p.right - p.left : p.bottom - p.top;
        };
        errorCount = 0;
    }

    void TearDown() override {
        for (Window w : made) XDestroyWindow(other, w);
        if (other != nullptr) {
            XSync(other, False);
            // Let the window manager forget them before the next test counts windows.
            waitUntil(other, other, [&] {
                return std::none_of(made.begin(), made.end(), [&](Window w) { return managed(other, w); });
            });
            XCloseDisplay(other);
        }
        if (agentDpy != nullptr) XCloseDisplay(agentDpy);
    }

    Window make(const plan& s) {
        const Window w = makeWindow(other, s);
        made.push_back(w);
        return w;
    }

    // The listed windows among ws, in list order.
    std::vector<win> listed(const std::vector<Window>& ws) {
        std::vector<win> out;
        for (const win& each : windows(d).list)
            if (std::find(ws.begin(), ws.end(), static_cast<Window>(each.H)) != ws.end()) out.push_back(each);
        return out;
    }

    bool settle(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3000ms) {
        return waitUntil(agentDpy, other, cond, limit);
    }
};

// The Windows meaning of each query, and whether the taskbar-like list shows the window.
TEST_F(X11Windows, EachKindOfWindowAsWindowsWouldReportIt) {
    const std::string longTitle(300, 'a');
    const std::string cutPair = std::string(254, 'b') + "\xF0\x9F\x98\x80";  // 254 units + a pair
    // COMPOUND_TEXT for "Stra\xdf" "e", made as a program in this locale would make it.
    std::setlocale(LC_ALL, "C.UTF-8");
    std::string compound;
    {
        char text[] = "Stra\xC3\x9F" "e";
        char* list[] = {text};
        XTextProperty tp{};
        if (Xutf8TextListToTextProperty(other, list, 1, XCompoundTextStyle, &tp) == Success) {
            compound.assign(reinterpret_cast<char*>(tp.value), tp.nitems);
            XFree(tp.value);
        }
    }
    ASSERT_FALSE(compound.empty());

    const struct {
        const char* label;
        plan s;
        bool listed;
        std::string title;  // UTF-8, as the page gets it
        bool min, tool, cloaked;
    } cases[] = {
        {"plain", {.netName = "Plain window"}, true, "Plain window", false, false, false},
        {"non-ASCII", {.netName = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80 \xE6\x97\xA5"},
         true, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80 \xE6\x97\xA5", false, false, false},
        {"Latin-1 WM_NAME", {.wmName = "caf\xE9 cr\xE8me"}, true, "caf\xC3\xA9 cr\xC3\xA8me", false, false, false},
        {"UTF8_STRING WM_NAME", {.wmName = "\xC3\x9Cn\xC3\xAF", .wmNameType = "UTF8_STRING"}, true,
         "\xC3\x9Cn\xC3\xAF", false, false, false},
        {"COMPOUND_TEXT WM_NAME", {.wmName = compound, .wmNameType = "COMPOUND_TEXT"}, true,
         "Stra\xC3\x9F" "e", false, false, false},
        {"_NET_WM_NAME first", {.netName = "net name", .wmName = "old name"}, true, "net name", false, false, false},
        {"WM_NAME with a NUL", {.wmName = std::string("left\0right", 10)}, true, "left", false, false, false},
        {"no title", {}, false, "", false, false, false},
        {"long title", {.netName = longTitle}, true, std::string(255, 'a'), false, false, false},
        // Windows' 256-unit buffer cuts the pair; the lone half becomes U+FFFD.
        {"pair cut at 255", {.netName = cutPair}, true, std::string(254, 'b') + "\xEF\xBF\xBD", false, false, false},
        {"minimised", {.netName = "Minimised", .iconic = true}, true, "Minimised", true, false, false},
        {"dialog", {.netName = "Dialog", .types = {"_NET_WM_WINDOW_TYPE_DIALOG"}}, true, "Dialog", false, false, false},
        {"utility", {.netName = "Utility", .types = {"_NET_WM_WINDOW_TYPE_UTILITY"}}, false, "", false, true, false},
        {"toolbar", {.netName = "Toolbar", .types = {"_NET_WM_WINDOW_TYPE_TOOLBAR"}}, false, "", false, true, false},
        {"menu", {.netName = "Menu", .types = {"_NET_WM_WINDOW_TYPE_MENU"}}, false, "", false, true, false},
        {"splash", {.netName = "Splash", .types = {"_NET_WM_WINDOW_TYPE_SPLASH"}}, false, "", false, true, false},
        {"dock", {.netName = "Dock", .types = {"_NET_WM_WINDOW_TYPE_DOCK"}, .x = 0, .y = 700, .w = 200, .h = 30},
         false, "", false, true, false},
        {"desktop", {.netName = "Desktop", .types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}}, false, "", false, true, false},
        {"unknown type, then utility",
         {.netName = "Odd", .types = {"_EXAMPLE_WM_WINDOW_TYPE_ODD", "_NET_WM_WINDOW_TYPE_UTILITY"}},
         false, "", false, true, false},
        {"normal, then utility",
         {.netName = "Normal first", .types = {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_UTILITY"}},
         true, "Normal first", false, false, false},
        {"skip taskbar", {.netName = "Skipped", .states = {"_NET_WM_STATE_SKIP_TASKBAR"}}, false, "", false, true, false},
        {"another workspace", {.netName = "Elsewhere", .workspace = 1}, false, "", false, false, true},
        {"every workspace", {.netName = "Sticky", .workspace = 0xFFFFFFFF}, true, "Sticky", false, false, false},
    };
    std::vector<Window> ws;
    for (const auto& c : cases) ws.push_back(make(c.s));

    const std::vector<win> list = listed(ws);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.label);
        const hwnd h = ws[i];
        ASSERT_TRUE(managed(other, ws[i]));
        EXPECT_TRUE(d.isWindowVisible(h));  // minimised and elsewhere too, as on Windows
        EXPECT_EQ((d.getWindowLong(h, -20) & 0x80) != 0, c.tool);
        EXPECT_EQ(d.dwmCloaked(h) != 0, c.cloaked);
        EXPECT_EQ(d.isIconic(h), c.min);
        const auto it = std::find_if(list.begin(), list.end(), [&](const win& w) { return w.H == h; });
        EXPECT_EQ(it != list.end(), c.listed);
        EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const win& w) { return w.H == h; }),
                  c.listed ? 1 : 0);
        if (it != list.end()) {
            EXPECT_EQ(it->Title, c.title);
            EXPECT_EQ(it->Min, c.min);
        }
        if (c.min) {
            const rect r = d.getWindowRect(h);
            EXPECT_EQ(r.left, -32000);
            EXPECT_EQ(r.top, -32000);
            EXPECT_EQ(r.right, -31840);
            EXPECT_EQ(r.bottom, -31976);
        }
    }
    EXPECT_EQ(d.getWindowText(ws[8]).size(), 255u);
    EXPECT_EQ(errorCount, 0);
}

// Front to back as the server stacks the frames; focus brings a window to the front and gives
// it the keyboard; a minimised window is restored first.
TEST_F(X11Windows, OrderFocusAndRestore) {
    const Window a = make({.netName = "Order A", .x = 50, .y = 50});
    const Window b = make({.netName = "Order B", .x = 150, .y = 100});
    const Window m = make({.netName = "Order M", .iconic = true, .x = 250, .y = 150});
    const Window cw = make({.netName = "Order C", .x = 350, .y = 200});
    const std::vector<Window> all = {a, b, m, cw};
    const std::vector<Window> shown = {a, b, cw};

    auto handles = [&] {
        std::vector<Window> out;
        for (const win& w : listed(all)) out.push_back(static_cast<Window>(w.H));
        return out;
    };
    auto serverOrder = [&] { return serverStackingTopFirst(other, shown); };
    ASSERT_TRUE(settle([&] { return serverOrder() == std::vector<Window>{cw, b, a}; }));
    // The minimised window keeps its place in the list between B and C.
    std::vector<Window> expect = {cw, m, b, a};
    EXPECT_EQ(handles(), expect);

    focus(d, a);
    EXPECT_TRUE(settle([&] { return serverOrder() == std::vector<Window>{a, cw, b} && inputFocus(other) == a; }))
        << "focus " << inputFocus(other);
    EXPECT_EQ(handles().front(), a);

    // The frame rectangle as the server has it, on this primary monitor's coordinates.
    const rect p = primaryMonitor(other);
    const rect fr = frameRect(other, a);
    const rect r = d.getWindowRect(a);
    EXPECT_EQ(r.left, fr.left - p.left);
    EXPECT_EQ(r.top, fr.top - p.top);
    EXPECT_EQ(r.right, fr.right - p.left);
    EXPECT_EQ(r.bottom, fr.bottom - p.top);

    ASSERT_TRUE(d.isIconic(m));
    focus(d, m);
    EXPECT_TRUE(settle([&] {
        XWindowAttributes wa{};
        return wmState(other, m) == 1 && XGetWindowAttributes(other, m, &wa) != 0 &&
               wa.map_state == IsViewable && inputFocus(other) == m;
    }));
    EXPECT_FALSE(d.isIconic(m));
    const std::vector<win> after = listed(all);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().H, m);
    EXPECT_FALSE(after.front().Min);
    EXPECT_EQ(errorCount, 0);
}

// SW_RESTORE as Windows means it: a maximised window goes back to its normal size, and a
// window minimised from maximised comes back maximised.
TEST_F(X11Windows, RestoreOfMaximisedWindows) {
    auto maximised = [&](Window w) {
        const auto st = longs(other, w, "_NET_WM_STATE", XA_ATOM);
        const auto has = [&](const char* n) {
            return std::find(st.begin(), st.end(), atom(other, n)) != st.end();
        };
        return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
    };
    const struct {
        const char* label;
        bool minimiseFirst;
        bool maximisedAfter;
    } cases[] = {
        {"maximised", false, false},
        {"minimised from maximised", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Window w = make({.netName = "Big",
                               .states = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}});
        ASSERT_TRUE(settle([&] { return maximised(w); }));
        if (c.minimiseFirst) {
            XIconifyWindow(other, w, DefaultScreen(other));
            ASSERT_TRUE(settle([&] { return wmState(other, w) == 3; }));
            ASSERT_TRUE(d.isIconic(w));
        }
        d.showWindow(w, 9);
        EXPECT_TRUE(settle([&] { return wmState(other, w) == 1 && maximised(w) == c.maximisedAfter; }));
        EXPECT_FALSE(d.isIconic(w));
    }
    EXPECT_EQ(errorCount, 0);
}

// SetWindowPos through the window manager: the frame lands where Windows puts the window, and
// the flags for size, move, Z order and activation are honoured.
TEST_F(X11Windows, SetWindowPosFlags) {
    const rect p = primaryMonitor(other);
    const struct {
        const char* label;
        std::uint32_t flags;
        bool moves, sizes, raises;
    } cases[] = {
        {"keep Z order, no activation", 0x14, true, true, false},
        {"no size", 0x15, true, false, false},
        {"no move", 0x16, false, true, false},
        {"to the top and active", 0x0, true, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Window back = make({.netName = "Back", .x = 300, .y = 300, .w = 200, .h = 150});
        const Window front = make({.netName = "Front", .x = 600, .y = 300, .w = 200, .h = 150});
        ASSERT_TRUE(settle([&] { return inputFocus(other) == front; }));
        const rect before = frameRect(other, back);
        const int x = 20 + 30 * n, y = 40 + 20 * n;
        ++n;
        d.setWindowPos(back, x, y, 420, 330, c.flags);
        const rect want{c.moves ? p.left + x : before.left, c.moves ? p.top + y : before.top,
                        (c.moves ? p.left + x : before.left) + (c.sizes ? 420 : before.right - before.left),
                        (c.moves ? p.top + y : before.top) + (c.sizes ? 330 : before.bottom - before.top)};
        auto same = [](rect a, rect b) {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        EXPECT_TRUE(settle([&] { return same(frameRect(other, back), want); }))
            << frameRect(other, back).left << "," << frameRect(other, back).top << " "
            << frameRect(other, back).right << "," << frameRect(other, back).bottom;
        if (c.raises) {
            EXPECT_TRUE(settle([&] { return inputFocus(other) == back; }));
            EXPECT_EQ(serverStackingTopFirst(other, {back, front}).front(), back);
        } else {
            std::this_thread::sleep_for(200ms);
            XSync(other, False);
            EXPECT_EQ(inputFocus(other), front);
            EXPECT_EQ(serverStackingTopFirst(other, {back, front}).front(), front);
        }
        // The rectangle read back is the one asked for, relative to the primary monitor.
        const rect r = d.getWindowRect(back);
        EXPECT_EQ(r.left, want.left - p.left);
        EXPECT_EQ(r.bottom, want.bottom - p.top);
    }
    EXPECT_EQ(errorCount, 0);
}

// gather on a screen larger than its primary monitor: the windows beyond the monitor come back
// in the cascade, at 70 % of the monitor's size; the rest stay where they are.
TEST_F(X11Windows, GatherPullsWindowsOntoThePrimaryMonitor) {
    const rect p = primaryMonitor(other);
    const int sw = DisplayWidth(other, DefaultScreen(other)), sh = DisplayHeight(other, DefaultScreen(other));
    if (p.right - p.left >= sw && p.bottom - p.top >= sh)
        GTEST_SKIP() << "the primary monitor covers the screen: run on a larger screen (run-windows.sh)";
    const int w = p.right - p.left, h = p.bottom - p.top;

    struct expectation {
        const char* label;
        plan s;
        bool moved;
        int slot;  // cascade slot when moved
    };
    // Made last to first, so that the list (front to back) runs in this order.
    const std::vector<expectation> cases = {
        {"right of the monitor", {.netName = "Right", .x = p.right + 100, .y = p.top + 100}, true, 0},
        {"straddles the right edge", {.netName = "Straddle", .x = p.right - 100, .y = p.top + 100}, false, 0},
        {"below the monitor", {.netName = "Below", .x = p.left + 100, .y = p.bottom + 50}, true, 1},
        {"minimised on the monitor", {.netName = "Min here", .iconic = true, .x = p.left + 200, .y = p.top + 200}, false, 0},
        {"minimised beyond it", {.netName = "Min away", .iconic = true, .x = p.right + 300, .y = p.bottom + 100},
         true, 2},
        {"utility beyond it", {.netName = "Tool away", .types = {"_NET_WM_WINDOW_TYPE_UTILITY"}, .x = p.right + 50, .y = p.top + 50},
         false, 0},
        {"untitled beyond it", {.x = p.right + 60, .y = p.top + 300}, false, 0},
        {"on the monitor", {.netName = "Inside", .x = p.left + 300, .y = p.top + 300}, false, 0},
    };
    std::vector<Window> ws(cases.size());
    for (std::size_t i = cases.size(); i-- > 0;) ws[i] = make(cases[i].s);
    std::vector<Window> order;
    ASSERT_TRUE(settle([&] {
        order.clear();
        for (const win& x : listed(ws)) order.push_back(static_cast<Window>(x.H));
        std::vector<Window> want;
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i].s.netName && cases[i].s.types.empty()) want.push_back(ws[i]);
        return order == want;
    }));
    std::vector<rect> before;
    for (Window x : ws) before.push_back(frameRect(other, x));

    gatherAll(d);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.label);
        if (c.s.iconic) {
            EXPECT_TRUE(settle([&] { return wmState(other, ws[i]) == 1; }));  // restored
        }
        rect want = before[i];
        if (c.moved) {
            const int off = c.slot * 40;
            want = {p.left + off, p.top + off, p.left + off + w * 7 / 10, p.top + off + h * 7 / 10};
        }
        rect got{};
        const bool ok = settle([&] {
            got = frameRect(other, ws[i]);
            return got.left == want.left && got.top == want.top && got.right == want.right &&
                   got.bottom == want.bottom;
        });
        // A minimised window left alone comes back where it was made (root coordinates).
        if (c.s.iconic && !c.moved) {
            EXPECT_TRUE(settle([&] {
                got = frameRect(other, ws[i]);
                return got.left == c.s.x && got.top == c.s.y;
            })) << got.left << "," << got.top;
            continue;
        }
        EXPECT_TRUE(ok) << got.left << "," << got.top << "-" << got.right << "," << got.bottom;
    }
    EXPECT_EQ(errorCount, 0);
}

// Handles that are not windows of the window manager's list are never acted on: a window that
// is gone, a live window's number with bits above 32, the root, an unmanaged window.
TEST_F(X11Windows, HandlesThatAreNotClientWindows) {
    const Window live = make({.netName = "Live", .x = 400, .y = 400});
    const Window gone = make({.netName = "Gone", .x = 500, .y = 400});
    XDestroyWindow(other, gone);
    made.erase(std::remove(made.begin(), made.end(), gone), made.end());
    ASSERT_TRUE(settle([&] { return !managed(other, gone); }));
    // An override-redirect window with a title: the window manager never sees it.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window loose = XCreateWindow(other, DefaultRootWindow(other), 10, 10, 50, 50, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XStoreName(other, loose, "Loose");
    XMapWindow(other, loose);
    made.push_back(loose);
    const Window focused = make({.netName = "Keeps focus", .x = 700, .y = 400});
    ASSERT_TRUE(settle([&] { return inputFocus(other) == focused; }));
    const rect liveBefore = frameRect(other, live);

    const struct {
        const char* label;
        hwnd h;
    } cases[] = {
        {"destroyed", gone},
        {"above 32 bits", (hwnd{1} << 32) | live},
        {"far above", (hwnd{0xFFFF} << 48) | live},
        {"all ones", ~hwnd{0}},
        {"zero", 0},
        {"root", DefaultRootWindow(other)},
        {"frame of a client", frameOf(other, live)},
        {"unmanaged", loose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(d.isWindowVisible(c.h));
        EXPECT_EQ(d.getWindowLong(c.h, -20), 0);
        EXPECT_EQ(d.dwmCloaked(c.h), 0u);
        EXPECT_TRUE(d.getWindowText(c.h).empty());
        EXPECT_FALSE(d.isIconic(c.h));
        const rect r = d.getWindowRect(c.h);
        EXPECT_EQ(r.right - r.left, 0);
        d.showWindow(c.h, 9);
        d.setWindowPos(c.h, 0, 0, 100, 100, 0);
        d.setForegroundWindow(c.h);
        focus(d, c.h);
    }
    std::this_thread::sleep_for(300ms);
    XSync(agentDpy, False);
    XSync(other, False);
    EXPECT_EQ(inputFocus(other), focused);
    const rect liveAfter = frameRect(other, live);
    EXPECT_EQ(liveAfter.left, liveBefore.left);
    EXPECT_EQ(liveAfter.right, liveBefore.right);
    for (const win& w : windows(d).list) EXPECT_NE(w.H, gone);
    // Nothing was sent that the server refused: the handles were never used.
    EXPECT_EQ(errorCount, 0);
}

}  // namespace
}  // namespace tandrel
