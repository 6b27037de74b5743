// Telling a screen locker from a menu: the pure judgement of one window of the stack, then
// the probe on a real X server, where a second connection plays the locker or the menu (its
// windows, its grab, the server's screen saver). run-windows.sh runs these with the primary
// monitor at the screen's corner and away from it, on a screen larger than the monitor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "desktop/x11/grab_probe.h"
#include "tests/x11/gtest/rig.h"

namespace tandrel {
namespace {

using namespace x11test;
using x11::covers;
using x11::judge;
using x11::onTop;
using x11::stackedWindow;

constexpr rect monitor{320, 200, 1600, 1000};

TEST(X11LockerJudge, CoversTheMonitor) {
    struct row {
        const char* name;
        rect r;
        bool covers;
    };
    const std::vector<row> rows = {
        {"exactly the monitor", monitor, true},
        {"the monitor and more on every side", {0, 0, 2560, 1600}, true},
        {"one pixel short on the left", {321, 200, 1600, 1000}, false},
        {"one pixel short at the top", {320, 201, 1600, 1000}, false},
        {"one pixel short on the right", {320, 200, 1599, 1000}, false},
        {"one pixel short at the bottom", {320, 200, 1600, 999}, false},
        {"inside it", {400, 300, 800, 600}, false},
        {"beside it", {1600, 200, 2880, 1000}, false},
        {"empty", {}, false},
    };
    for (const row& r : rows) EXPECT_EQ(covers(r.r, monitor), r.covers) << r.name;
}

TEST(X11LockerJudge, EachWindowFromTheTop) {
    struct row {
        const char* name;
        stackedWindow w;
        onTop said;
    };
    const std::vector<row> rows = {
        {"a mapped window over the monitor", {true, false, monitor}, onTop::locker},
        {"a mapped window over the whole screen", {true, false, {0, 0, 2560, 1600}}, onTop::locker},
        {"a popup on the monitor", {true, false, {420, 300, 620, 450}}, onTop::other},
        {"a window over all the monitor but its last row", {true, false, {320, 200, 1600, 999}},
         onTop::other},
        {"a window astride the monitor's edge", {true, false, {1500, 900, 1700, 1100}}, onTop::other},
        {"an unmapped window over the monitor", {false, false, monitor}, onTop::nothing},
        {"an input-only window over the monitor", {true, true, monitor}, onTop::nothing},
        {"a window beside the monitor, touching its edge", {true, false, {1600, 200, 1800, 400}},
         onTop::nothing},
        {"a window above the monitor, touching its edge", {true, false, {320, 0, 1600, 200}},
         onTop::nothing},
        {"a window wholly elsewhere", {true, false, {0, 1200, 100, 1300}}, onTop::nothing},
    };
    for (const row& r : rows) EXPECT_EQ(judge(r.w, monitor), r.said) << r.name;
}

// The agent's connection for the whole suite: the grab probe reads the server's time through
// a window of its own, made once per process on the first connection that asks, as in the
// agent.
struct X11Locker : ::testing::Test {
    static inline Display* agentDpy = nullptr;
    static inline x11::connection c;
    Display* other = nullptr;  // the locker, or the menu, and what else is on the desktop
    desktop d;
    std::vector<Window> made;

    static void SetUpTestSuite() {
        XSetErrorHandler(recordError);
        agentDpy = XOpenDisplay(nullptr);
        if (agentDpy == nullptr) return;
        c.dpy = agentDpy;
        c.root = DefaultRootWindow(agentDpy);
        c.screen = DefaultScreen(agentDpy);
    }

    static void TearDownTestSuite() {
        if (agentDpy != nullptr) XCloseDisplay(agentDpy);
        agentDpy = nullptr;
        c = {};
    }

    void SetUp() override {
        ASSERT_NE(agentDpy, nullptr) << "no X display (run tests/x11/run-windows.sh)";
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        x11::bindGrabProbe(d, c);
        errorCount = 0;
    }

    void TearDown() override {
        if (other != nullptr) {
            XForceScreenSaver(other, ScreenSaverReset);
            XCloseDisplay(other);  // its windows and its grab end with it
        }
        XSync(agentDpy, False);
    }

    // An override-redirect window at r (root coordinates), mapped on top unless told not to.
    Window show(rect r, bool map = true, bool inputOnly = false) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        const Window w = XCreateWindow(other, DefaultRootWindow(other), r.left, r.top,
                                       static_cast<unsigned>(r.right - r.left),
                                       static_cast<unsigned>(r.bottom - r.top), 0, CopyFromParent,
                                       inputOnly ? InputOnly : InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &a);
        if (map) XMapRaised(other, w);
        XSync(other, False);
        made.push_back(w);
        return w;
    }

    rect screen() const {
        return {0, 0, DisplayWidth(other, DefaultScreen(other)), DisplayHeight(other, DefaultScreen(other))};
    }
};

TEST_F(X11Locker, WhatIsOnTopOfThePrimaryMonitor) {
    const rect m = primaryMonitor(other);
    const rect s = screen();
    const rect popup{m.left + 100, m.top + 100, m.left + 300, m.top + 250};
    struct window {
        rect r;
        bool mapped = true;
        bool inputOnly = false;
    };
    struct row {
        std::string name;
        std::vector<window> bottomToTop;
        bool locker;
    };
    std::vector<row> rows = {
        {"nothing of the locker's", {}, false},
        {"a window over exactly the primary monitor", {{m}}, true},
        {"a window over the whole screen", {{s}}, true},
        {"a popup menu", {{popup}}, false},
        {"a popup menu over a window over the monitor", {{m}, {popup}}, false},
        {"a window over the monitor, short of its last row", {{{m.left, m.top, m.right, m.bottom - 1}}}, false},
        {"a window over the monitor under an unmapped popup", {{m}, {popup, false}}, true},
        {"a window over the monitor under an input-only one", {{m}, {popup, true, true}}, true},
        {"an unmapped window over the monitor", {{m, false}}, false},
        {"a window over the monitor over a popup", {{popup}, {m}}, true},
    };
    // Beyond the monitor, on the screen: a window there is above the locker's but not on the
    // monitor (run-windows.sh makes the screen larger than the monitor).
    if (s.right - m.right >= 100)
        rows.push_back({"a window over the monitor under one beside it",
                        {{m}, {{m.right, m.top, m.right + 100, m.top + 100}}}, true});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const window& w : r.bottomToTop) show(w.r, w.mapped, w.inputOnly);
        EXPECT_EQ(x11::lockerShown(c), r.locker);
        for (Window w : made) XDestroyWindow(other, w);
        made.clear();
        XSync(other, False);
    }
    EXPECT_EQ(errorCount, 0);
}

TEST_F(X11Locker, TheServersScreenSaverOnIsALockersToo) {
    EXPECT_FALSE(x11::lockerShown(c));
    XForceScreenSaver(other, ScreenSaverActive);
    XSync(other, False);
    EXPECT_TRUE(x11::lockerShown(c));
    XForceScreenSaver(other, ScreenSaverReset);
    XSync(other, False);
    EXPECT_FALSE(x11::lockerShown(c));
}

// The desktop's operation: a grab and a locker's window, both.
TEST_F(X11Locker, HeldElsewhereOnlyWhileALockerIsShown) {
    const rect m = primaryMonitor(other);
    struct row {
        const char* name;
        bool grab;
        std::vector<rect> bottomToTop;
        bool held;
    };
    const std::vector<row> rows = {
        {"no grab and no window", false, {}, false},
        {"a locker's window, without a grab", false, {m}, false},
        {"a grab without a window", true, {}, false},
        {"a grab with a popup menu", true, {{m.left + 10, m.top + 10, m.left + 210, m.top + 160}}, false},
        {"a grab with a locker's window", true, {m}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const rect& w : r.bottomToTop) show(w);
        if (r.grab) {
            ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime),
                      GrabSuccess);
            XSync(other, False);
        }
        EXPECT_EQ(d.keyboardHeldElsewhere(), r.held);
        XUngrabKeyboard(other, CurrentTime);
        for (Window w : made) XDestroyWindow(other, w);
        made.clear();
        XSync(other, False);
    }
}

}  // namespace
}  // namespace tandrel
