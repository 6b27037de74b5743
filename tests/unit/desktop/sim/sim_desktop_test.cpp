// The simulated desktop itself: what the other layers' tests rely on.
#include "desktop/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "desktop/input.h"
#include "desktop/window_list.h"

namespace tandrel {
namespace {

using strings = std::vector<std::string>;

struct SimDesktop : ::testing::Test {
    simDesktop sim;
    desktop d = sim.bind();
};

TEST_F(SimDesktop, EveryOperationIsBound) {
    EXPECT_TRUE(d.setProcessDPIAware && d.getSystemMetrics && d.getCursorPos &&
                d.getAsyncKeyState && d.mapVirtualKey && d.sendInput && d.enumWindows &&
                d.isWindowVisible && d.getWindowLong && d.dwmCloaked && d.getWindowText &&
                d.isIconic && d.showWindow && d.getWindowRect && d.setWindowPos &&
                d.setForegroundWindow && d.messageBox && d.sendSAS && d.getEnv &&
                d.fileExists && d.startHidden && d.runCapture && d.systemFolder &&
                d.inputDesktopName && d.ownDesktopName && d.foregroundWindow &&
                d.topWindowAt && d.windowOwner && d.ownIntegrityLevel);
}

TEST_F(SimDesktop, AbsoluteMovesPlaceTheCursorAsWindowsDoes) {
    const struct {
        double x, y;
        std::int32_t px, py;
    } cases[] = {{0.5, 0.5, 959, 539}, {0, 0, 0, 0}, {1, 1, 1919, 1079},
                 {0.25, 0.75, 479, 809}, {2, -1, 1919, 0}};
    for (const auto& c : cases) {
        moveTo(d, c.x, c.y);
        EXPECT_EQ(sim.cursor.x, c.px) << c.x;
        EXPECT_EQ(sim.cursor.y, c.py) << c.y;
    }
    EXPECT_EQ(sim.sent.size(), std::size(cases));
}

TEST_F(SimDesktop, RawAbsoluteAndRelativeRecords) {
    mouseInput m;
    m.flags = 0x8001;
    m.dx = 32767;
    m.dy = 32767;
    d.sendInput(toBytes(m));
    EXPECT_EQ(sim.cursor.x, 959);
    EXPECT_EQ(sim.cursor.y, 539);
    m.flags = 0x0001;  // relative
    m.dx = -10;
    m.dy = 5;
    d.sendInput(toBytes(m));
    EXPECT_EQ(sim.cursor.x, 949);
    EXPECT_EQ(sim.cursor.y, 544);
    m.dx = std::numeric_limits<std::int32_t>::min();
    m.dy = std::numeric_limits<std::int32_t>::max();
    d.sendInput(toBytes(m));
    EXPECT_EQ(sim.cursor.x, 0);
    EXPECT_EQ(sim.cursor.y, 1079);
    m.flags = 0x8001;
    m.dx = std::numeric_limits<std::int32_t>::max();
    m.dy = std::numeric_limits<std::int32_t>::min();
    d.sendInput(toBytes(m));
    EXPECT_EQ(sim.cursor.x, 1919);
    EXPECT_EQ(sim.cursor.y, 0);
    // Buttons, wheels and keys leave the cursor where it is.
    button(d, 0, true);
    wheel(d, 3, 3);
    keyEvent(d, 65, false, true);
    typeRune(d, U'x');
    EXPECT_EQ(sim.cursor.x, 1919);
    EXPECT_EQ(sim.cursor.y, 0);
    EXPECT_EQ(sim.sent.size(), 4u + 1 + 2 + 1 + 2);
}

TEST_F(SimDesktop, ReadsAreCounted) {
    sim.cursor = {12, -7};
    const std::optional<point> p = d.getCursorPos();
    sim.cursorFails = true;
    EXPECT_FALSE(d.getCursorPos());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 12);
    EXPECT_EQ(p->y, -7);
    EXPECT_EQ(sim.cursorReads, 2);
    EXPECT_EQ(d.getAsyncKeyState(19) & 0x8000, 0);
    sim.pauseDown = true;
    EXPECT_NE(d.getAsyncKeyState(19) & 0x8000, 0);
    EXPECT_EQ(d.getAsyncKeyState(20), 0);
    EXPECT_EQ(sim.keyStateReads, 3);
}

TEST_F(SimDesktop, MetricsAndDpi) {
    EXPECT_EQ(d.getSystemMetrics(0), 1920);
    EXPECT_EQ(d.getSystemMetrics(1), 1080);
    EXPECT_EQ(d.getSystemMetrics(2), 0);
    EXPECT_FALSE(sim.dpiAware);
    d.setProcessDPIAware();
    EXPECT_TRUE(sim.dpiAware);
}

TEST_F(SimDesktop, ScanCodes) {
    EXPECT_EQ(d.mapVirtualKey(13, 0), 0x1Cu);
    EXPECT_EQ(d.mapVirtualKey('A', 0), 0x1Eu);
    EXPECT_EQ(d.mapVirtualKey(112, 0), 0x3Bu);
    EXPECT_EQ(d.mapVirtualKey(0, 0), 0u);
    EXPECT_EQ(d.mapVirtualKey(13, 1), 0u);
}

TEST_F(SimDesktop, WindowCalls) {
    simWindow w;
    w.h = 5;
    w.title = u"Five";
    w.iconic = true;
    w.r = {3000, 10, 3400, 310};
    sim.wins.push_back(w);
    EXPECT_TRUE(d.isIconic(5));
    const rect minimised = d.getWindowRect(5);
    EXPECT_EQ(minimised.left, -32000);
    EXPECT_EQ(minimised.bottom, -31976);
    d.showWindow(5, 9);
    EXPECT_FALSE(d.isIconic(5));
    EXPECT_EQ(d.getWindowRect(5).left, 3000);
    d.setWindowPos(5, 40, 40, 1344, 756, 0x14);
    const rect r = d.getWindowRect(5);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 1384);
    EXPECT_EQ(r.bottom, 796);
    d.setWindowPos(5, 1, 2, 3, 4, 0x1);  // SWP_NOSIZE
    EXPECT_EQ(d.getWindowRect(5).right, 1345);
    d.setForegroundWindow(5);
    d.showWindow(5, 6);
    EXPECT_TRUE(d.isIconic(5));
    EXPECT_EQ(sim.calls, (strings{"ShowWindow 5 9", "SetWindowPos 5 0 40 40 1344 756 20",
                                  "SetWindowPos 5 0 1 2 3 4 1", "SetForegroundWindow 5",
                                  "ShowWindow 5 6"}));
}

TEST_F(SimDesktop, MissingHandlesChangeNothing) {
    simWindow w;
    w.h = 5;
    w.title = u"Five";
    w.r = {1, 2, 3, 4};
    sim.wins.push_back(w);
    d.showWindow(6, 0);
    d.setWindowPos(6, 9, 9, 9, 9, 0x14);
    d.setForegroundWindow(6);
    EXPECT_FALSE(d.isWindowVisible(6));
    EXPECT_FALSE(d.isIconic(6));
    EXPECT_EQ(d.getWindowText(6), u"");
    EXPECT_EQ(d.getWindowLong(6, -20), 0);
    EXPECT_EQ(d.dwmCloaked(6), 0u);
    EXPECT_EQ(d.getWindowRect(6).right, 0);
    ASSERT_EQ(sim.wins.size(), 1u);
    EXPECT_TRUE(sim.wins[0].visible);
    EXPECT_EQ(sim.wins[0].r.right, 3);
    EXPECT_EQ(sim.calls.size(), 3u);
}

TEST_F(SimDesktop, ProcessesAndEnvironment) {
    sim.env = {{"LocalAppData", "C:\\L"}};
    EXPECT_EQ(d.getEnv("LocalAppData"), "C:\\L");
    EXPECT_EQ(d.getEnv("LOCALAPPDATA"), "C:\\L");
    EXPECT_FALSE(d.getEnv("ProgramFiles"));
    sim.files = {"C:\\a.exe"};
    EXPECT_TRUE(d.fileExists("C:\\a.exe"));
    EXPECT_FALSE(d.fileExists("C:\\b.exe"));
    sim.unstartable = {"C:\\b.exe"};
    EXPECT_TRUE(d.startHidden("C:\\a.exe", {"1"}));
    EXPECT_FALSE(d.startHidden("C:\\b.exe", {}));
    ASSERT_EQ(sim.started.size(), 2u);
    EXPECT_EQ(sim.started[0].args, (strings{"1"}));
    sim.runReply = {true, 3, "out"};
    const runResult r = d.runCapture("C:\\a.exe", {"x", "y"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_EQ(r.output, "out");
    EXPECT_FALSE(d.runCapture("C:\\b.exe", {}).started);
    ASSERT_EQ(sim.ran.size(), 2u);
    EXPECT_EQ(sim.ran[0].args, (strings{"x", "y"}));
    EXPECT_EQ(d.systemFolder(), "C:\\Windows\\system32");
    // A folder is no file, and nothing starts from it.
    sim.folders = {"C:\\d.exe"};
    EXPECT_FALSE(d.fileExists("C:\\d.exe"));
    EXPECT_FALSE(d.startHidden("C:\\d.exe", {}));
    EXPECT_FALSE(d.runCapture("C:\\d.exe", {}).started);
}

TEST_F(SimDesktop, SasCalls) {
    EXPECT_FALSE(d.sendSAS());
    sim.sasLoadError = "gone";
    EXPECT_EQ(d.sendSAS(), "gone");
    EXPECT_EQ(sim.calls, (strings{"SendSAS 0", "LoadLibrary sas.dll failed"}));
}

#ifndef _WIN32
TEST(SystemDesktop, IsOneSimulatedDesktopWithASmallScene) {
    desktop& a = systemDesktop();
    desktop& b = systemDesktop();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.getSystemMetrics(0), 1920);
    const windowList ws = windows(a);
    ASSERT_FALSE(ws.list.empty());
    EXPECT_EQ(ws.list[0].H, 66u);
    EXPECT_EQ(ws.list[0].Title, "Tandrel agent");
}
#endif

}  // namespace
}  // namespace tandrel
