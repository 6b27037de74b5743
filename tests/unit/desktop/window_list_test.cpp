// The window list, focus and gather.
#include "desktop/window_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "desktop/sim/sim_desktop.h"
#include "tests/unit/desktop/gather_all.h"

namespace tandrel {
namespace {

using strings = std::vector<std::string>;

simWindow window(hwnd h, std::u16string title, rect r = {100, 100, 500, 400}) {
    simWindow w;
    w.h = h;
    w.title = std::move(title);
    w.r = r;
    return w;
}

struct Windows : ::testing::Test {
    simDesktop sim;
    desktop d = sim.bind();
};

// --- the list --------------------------------------------------------------------------

TEST_F(Windows, EachKindOfWindow) {
    sim.wins.push_back(window(1, u"Plain"));
    auto hidden = window(2, u"Hidden");
    hidden.visible = false;
    sim.wins.push_back(hidden);
    auto tool = window(3, u"Tool");
    tool.exStyle = 0x80;
    sim.wins.push_back(tool);
    auto toolAndMore = window(4, u"Tool too");
    toolAndMore.exStyle = 0x80 | 0x08 | 0x40000;
    sim.wins.push_back(toolAndMore);
    auto otherStyle = window(5, u"Other style");  // WS_EX_WINDOWEDGE | WS_EX_TOPMOST
    otherStyle.exStyle = 0x100 | 0x08;
    sim.wins.push_back(otherStyle);
    auto allBits = window(6, u"All bits");
    allBits.exStyle = -1;
    sim.wins.push_back(allBits);
    auto cloaked = window(7, u"Cloaked");
    cloaked.cloaked = 2;  // DWM_CLOAKED_SHELL
    sim.wins.push_back(cloaked);
    sim.wins.push_back(window(8, u""));
    auto minimised = window(9, u"Minimised");
    minimised.iconic = true;
    sim.wins.push_back(minimised);
    auto hiddenMinimised = window(10, u"Hidden minimised");
    hiddenMinimised.iconic = true;
    hiddenMinimised.visible = false;
    sim.wins.push_back(hiddenMinimised);

    const windowList got = windows(d);
    ASSERT_EQ(got.list.size(), 3u);
    EXPECT_EQ(got.list[0].H, 1u);
    EXPECT_EQ(got.list[0].Title, "Plain");
    EXPECT_FALSE(got.list[0].Min);
    EXPECT_EQ(got.list[1].H, 5u);
    EXPECT_EQ(got.list[1].Title, "Other style");
    EXPECT_FALSE(got.list[1].Min);
    EXPECT_EQ(got.list[2].H, 9u);
    EXPECT_EQ(got.list[2].Title, "Minimised");
    EXPECT_TRUE(got.list[2].Min);
    EXPECT_EQ(got.handles, (std::vector<hwnd>{1, 5, 9}));
    EXPECT_TRUE(sim.calls.empty());  // listing changes nothing
}

TEST_F(Windows, FrontToBackOrderAndEveryWindowVisited) {
    std::vector<hwnd> expect;
    for (hwnd h = 1000; h > 900; --h) {
        sim.wins.push_back(window(h, u"W" + std::u16string(1, static_cast<char16_t>(u'a' + h % 26))));
        expect.push_back(h);
    }
    sim.wins.push_back(window(std::numeric_limits<hwnd>::max(), u"Last"));
    expect.push_back(std::numeric_limits<hwnd>::max());
    const windowList got = windows(d);
    EXPECT_EQ(got.handles, expect);
    ASSERT_EQ(got.list.size(), expect.size());
    for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(got.list[i].H, expect[i]);
}

// The queries happen in their documented order and stop at the first that excludes the window.
TEST_F(Windows, FilterOrder) {
    sim.wins.push_back(window(1, u"Listed"));
    auto hidden = window(2, u"Hidden");
    hidden.visible = false;
    sim.wins.push_back(hidden);
    auto tool = window(3, u"Tool");
    tool.exStyle = 0x80;
    sim.wins.push_back(tool);
    auto cloaked = window(4, u"Cloaked");
    cloaked.cloaked = 1;
    sim.wins.push_back(cloaked);
    sim.wins.push_back(window(5, u""));

    strings log;
    auto trace = [&](const char* what, hwnd h) { log.push_back(what + (" " + std::to_string(h))); };
    desktop base = sim.bind();
    d.isWindowVisible = [&](hwnd h) { trace("visible", h); return base.isWindowVisible(h); };
    d.getWindowLong = [&](hwnd h, std::int32_t i) {
        trace(i == -20 ? "exstyle" : "long?", h);
        return base.getWindowLong(h, i);
    };
    d.dwmCloaked = [&](hwnd h) { trace("cloaked", h); return base.dwmCloaked(h); };
    d.getWindowText = [&](hwnd h) { trace("text", h); return base.getWindowText(h); };
    d.isIconic = [&](hwnd h) { trace("iconic", h); return base.isIconic(h); };

    const windowList got = windows(d);
    EXPECT_EQ(got.handles, (std::vector<hwnd>{1}));
    EXPECT_EQ(log, (strings{"visible 1", "exstyle 1", "cloaked 1", "text 1", "iconic 1",
                            "visible 2",                                                 //
                            "visible 3", "exstyle 3",                                    //
                            "visible 4", "exstyle 4", "cloaked 4",                       //
                            "visible 5", "exstyle 5", "cloaked 5", "text 5"}));
}

TEST_F(Windows, EnumerationIsNotStoppedEarly) {
    for (hwnd h = 1; h <= 5; ++h) sim.wins.push_back(window(h, h % 2 ? u"odd" : u""));
    int visited = 0;
    desktop base = sim.bind();
    d.enumWindows = [&](const std::function<bool(hwnd)>& each) {
        base.enumWindows([&](hwnd h) {
            ++visited;
            EXPECT_TRUE(each(h)) << h;
            return true;
        });
    };
    EXPECT_EQ(windows(d).handles, (std::vector<hwnd>{1, 3, 5}));
    EXPECT_EQ(visited, 5);
}

TEST_F(Windows, TitlesInUtf8) {
    sim.wins.push_back(window(1, u"Gr\u00f6\u00dfe \u2014 \u65e5\u672c \U0001F600"));
    sim.wins.push_back(window(2, u"a\xD800" u"b"));   // lone high surrogate
    sim.wins.push_back(window(3, u"\xDC00"));         // lone low surrogate only: still listed
    sim.wins.push_back(window(4, u"end\xD83D"));      // high surrogate at the end
    sim.wins.push_back(window(5, u"<b>&\"x\"</b>"));  // JSON escaping is not this layer's
    const windowList got = windows(d);
    ASSERT_EQ(got.list.size(), 5u);
    EXPECT_EQ(got.list[0].Title, "Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(got.list[1].Title, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(got.list[2].Title, "\xEF\xBF\xBD");
    EXPECT_EQ(got.list[3].Title, "end\xEF\xBF\xBD");
    EXPECT_EQ(got.list[4].Title, "<b>&\"x\"</b>");
}

TEST_F(Windows, TitlesAreCutTo255Units) {
    sim.wins.push_back(window(1, std::u16string(300, u'x')));
    sim.wins.push_back(window(2, std::u16string(255, u'y')));
    // 254 units and a surrogate pair: the cut leaves a lone high surrogate.
    sim.wins.push_back(window(3, std::u16string(254, u'z') + u"\U0001F600"));
    const windowList got = windows(d);
    ASSERT_EQ(got.list.size(), 3u);
    EXPECT_EQ(got.list[0].Title, std::string(255, 'x'));
    EXPECT_EQ(got.list[1].Title, std::string(255, 'y'));
    EXPECT_EQ(got.list[2].Title, std::string(254, 'z') + "\xEF\xBF\xBD");
}

TEST_F(Windows, TitleStopsAtTheFirstNul) {
    sim.wins.push_back(window(1, std::u16string(u"ab\0cd", 5)));
    const windowList got = windows(d);
    ASSERT_EQ(got.list.size(), 1u);
    EXPECT_EQ(got.list[0].Title, "ab");
}

// --- focus -----------------------------------------------------------------------------

TEST_F(Windows, FocusRestoresAMinimisedWindowFirst) {
    sim.wins.push_back(window(4, u"Front"));
    auto w = window(5, u"Minimised");
    w.iconic = true;
    sim.wins.push_back(w);
    focus(d, 5);
    EXPECT_EQ(sim.calls, (strings{"ShowWindow 5 9", "SetForegroundWindow 5"}));
    EXPECT_FALSE(sim.find(5)->iconic);
    EXPECT_EQ(sim.wins.front().h, 5u);
}

TEST_F(Windows, FocusOnAWindowThatIsNotMinimised) {
    sim.wins.push_back(window(4, u"Front"));
    sim.wins.push_back(window(5, u"Back"));
    focus(d, 5);
    EXPECT_EQ(sim.calls, (strings{"SetForegroundWindow 5"}));
    EXPECT_EQ(windows(d).handles, (std::vector<hwnd>{5, 4}));
}

TEST_F(Windows, FocusOnAMissingHandleChangesNothing) {
    sim.wins.push_back(window(4, u"Front"));
    auto w = window(5, u"Minimised");
    w.iconic = true;
    sim.wins.push_back(w);
    focus(d, 99);
    focus(d, std::numeric_limits<hwnd>::max());
    EXPECT_EQ(sim.calls, (strings{"SetForegroundWindow 99", "SetForegroundWindow 18446744073709551615"}));
    EXPECT_EQ(windows(d).handles, (std::vector<hwnd>{4, 5}));
    EXPECT_TRUE(sim.find(5)->iconic);
}

// --- gather ----------------------------------------------------------------------------

TEST_F(Windows, GatherCascadesOffScreenWindows) {
    // Twelve windows off the 1920x1080 screen, in every direction.
    const rect off[] = {
        {1920, 0, 2500, 400},       {-800, 0, 0, 400},         {0, 1080, 500, 1400},
        {0, -600, 500, 0},          {5000, 5000, 6000, 6000},  {-32000, -32000, -31840, -31976},
        {2000, -100, 2600, 300},    {-9000, 200, -8000, 700},  {100, 1500, 400, 1900},
        {100, -900, 400, -10},      {4000, 100, 4500, 600},    {1920, 1080, 2000, 1200},
    };
    hwnd h = 1;
    for (const rect& r : off) sim.wins.push_back(window(h++, u"Off", r));
    gatherAll(d);
    strings expect;
    for (int i = 0; i < 12; ++i) {
        const int o = (i % 10) * 40;
        expect.push_back("SetWindowPos " + std::to_string(i + 1) + " 0 " + std::to_string(o) + " " +
                         std::to_string(o) + " 1344 756 20");
    }
    EXPECT_EQ(sim.calls, expect);
    // The third at (80, 80), 1344 x 756; the eleventh back at the corner.
    EXPECT_EQ(sim.calls[2], "SetWindowPos 3 0 80 80 1344 756 20");
    EXPECT_EQ(sim.calls[10], "SetWindowPos 11 0 0 0 1344 756 20");
    const rect third = sim.find(3)->r;
    EXPECT_EQ(third.left, 80);
    EXPECT_EQ(third.top, 80);
    EXPECT_EQ(third.right, 80 + 1344);
    EXPECT_EQ(third.bottom, 80 + 756);
    EXPECT_EQ(sim.find(12)->r.left, 40);
}

TEST_F(Windows, GatherLeavesWindowsThatOverlapTheScreen) {
    const rect on[] = {
        {1800, 100, 2600, 700},   // straddles the right edge
        {-500, 100, 1, 700},      // one pixel in at the left
        {100, -500, 700, 1},      // one pixel in at the top
        {1919, 1079, 3000, 3000}, // the bottom-right pixel
        {-10, -10, 3000, 3000},   // covers the screen
        {100, 100, 100, 100},     // empty, but inside
    };
    hwnd h = 1;
    for (const rect& r : on) sim.wins.push_back(window(h++, u"On", r));
    sim.wins.push_back(window(h++, u"Off", {1920, 100, 2500, 700}));  // left == w is off
    gatherAll(d);
    EXPECT_EQ(sim.calls, (strings{"SetWindowPos 7 0 0 0 1344 756 20"}));
    EXPECT_EQ(sim.find(1)->r.left, 1800);
}

TEST_F(Windows, GatherRestoresMinimisedWindows) {
    auto onScreen = window(1, u"Minimised, on screen", {100, 100, 800, 600});
    onScreen.iconic = true;
    auto offScreen = window(2, u"Minimised, off screen", {3000, 100, 3800, 600});
    offScreen.iconic = true;
    sim.wins = {onScreen, window(3, u"Off", {0, 2000, 10, 2010}), offScreen};
    gatherAll(d);
    // Restored before its rectangle is read: a minimised window's rectangle is far off
    // screen, so reading it first would move window 1 too.
    EXPECT_EQ(sim.calls, (strings{"ShowWindow 1 9", "SetWindowPos 3 0 0 0 1344 756 20",
                                  "ShowWindow 2 9", "SetWindowPos 2 0 40 40 1344 756 20"}));
    EXPECT_FALSE(sim.find(1)->iconic);
    EXPECT_FALSE(sim.find(2)->iconic);
    EXPECT_EQ(sim.find(1)->r.left, 100);
}

// A window manager that animates restores: gather looks at the restored window after each
// wait and moves it only once its rectangle has kept still (or after restoreWait), while
// the agent does everything else.
TEST_F(Windows, GatherWaitsOnTheClockForARestoredWindowToComeToRest) {
    using namespace std::chrono;
    struct scene {
        const char* name;
        int iconicReads;          // reads of the window still minimised after ShowWindow
        std::vector<rect> slide;  // its rectangle read by read, the last one repeated
        milliseconds moved;       // when it is moved, counted from the start
    };
    const rect off{3000, 100, 3800, 600};
    const std::vector<scene> scenes = {
        {"comes to rest off screen", 2, {{2000, 100, 2800, 600}, {2500, 100, 3300, 600}, off}, 10ms + 10ms + 45ms},
        {"never comes to rest", 0, {}, restoreWait},
        {"shown at once", 0, {off}, 5ms + 40ms},
    };
    for (const scene& sc : scenes) {
        sim = simDesktop{};
        d = sim.bind();
        d.restoreQuiet = 40ms;
        auto w = window(1, u"Minimised", off);
        w.iconic = true;
        sim.wins = {w, window(2, u"Off", {0, 2000, 10, 2010})};
        int iconicLeft = sc.iconicReads, rectReads = 0;
        d.isIconic = [&](hwnd h) { return h == 1 && (sim.find(1)->iconic || iconicLeft-- > 0); };
        const auto realRect = d.getWindowRect;
        d.getWindowRect = [&](hwnd h) {
            if (h != 1 || sim.find(1)->r.left != off.left) return realRect(h);
            // Never still when there is no slide: a new place at every read.
            if (sc.slide.empty()) {
                ++rectReads;
                return rect{off.left + rectReads, off.top, off.right + rectReads, off.bottom};
            }
            return sc.slide[std::min<std::size_t>(static_cast<std::size_t>(rectReads++), sc.slide.size() - 1)];
        };
        const steady_clock::time_point start{};
        steady_clock::time_point now = start;
        gathering g = gatherStart(d);
        std::optional<milliseconds> moved;
        for (int step = 0; step < 1000; ++step) {
            const std::size_t before = sim.calls.size();
            const auto wait = gatherStep(d, g, now);
            for (std::size_t i = before; i < sim.calls.size(); ++i)
                if (sim.calls[i].rfind("SetWindowPos 1 ", 0) == 0) moved = duration_cast<milliseconds>(now - start);
            if (!wait) break;
            EXPECT_EQ(*wait, restorePoll) << sc.name;
            now += *wait;
        }
        ASSERT_TRUE(moved) << sc.name;
        EXPECT_GE(*moved, sc.moved) << sc.name;
        EXPECT_LE(*moved, sc.moved + restorePoll) << sc.name;
        // The window after it is gathered too, after the wait.
        EXPECT_EQ(sim.calls.back(), "SetWindowPos 2 0 40 40 1344 756 20") << sc.name;
    }
}

TEST_F(Windows, GatherSkipsWindowsThatAreNotListed) {
    auto untitled = window(1, u"", {3000, 0, 3500, 500});
    auto hidden = window(2, u"Hidden", {3000, 0, 3500, 500});
    hidden.visible = false;
    auto tool = window(3, u"Tool", {3000, 0, 3500, 500});
    tool.exStyle = 0x80;
    auto cloaked = window(4, u"Cloaked", {3000, 0, 3500, 500});
    cloaked.cloaked = 1;
    auto minimisedUntitled = window(5, u"", {3000, 0, 3500, 500});
    minimisedUntitled.iconic = true;
    sim.wins = {untitled, hidden, tool, cloaked, minimisedUntitled,
                window(6, u"Listed", {3000, 0, 3500, 500})};
    gatherAll(d);
    EXPECT_EQ(sim.calls, (strings{"SetWindowPos 6 0 0 0 1344 756 20"}));
}

TEST_F(Windows, GatherSizesTruncate) {
    sim.width = 1366;
    sim.height = 769;  // 956.2 and 538.3
    sim.wins.push_back(window(1, u"Off", {-100, -100, -1, -1}));
    gatherAll(d);
    EXPECT_EQ(sim.calls, (strings{"SetWindowPos 1 0 0 0 956 538 20"}));
}

TEST_F(Windows, GatherOnExtremeMetrics) {
    sim.width = std::numeric_limits<std::int32_t>::max();
    sim.height = std::numeric_limits<std::int32_t>::max();
    sim.wins.push_back(window(1, u"Far", {std::numeric_limits<std::int32_t>::min(), 0, -5, 10}));
    sim.wins.push_back(window(2, u"In", {std::numeric_limits<std::int32_t>::max() - 1, 0,
                                         std::numeric_limits<std::int32_t>::max(), 10}));
    gatherAll(d);
    EXPECT_EQ(sim.calls, (strings{"SetWindowPos 1 0 0 0 1503238552 1503238552 20"}));
}

TEST_F(Windows, GatherWithNothingListed) {
    gatherAll(d);
    EXPECT_TRUE(sim.calls.empty());
}

}  // namespace
}  // namespace tandrel
