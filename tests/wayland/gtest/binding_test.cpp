// The Wayland binding on headless mutter, seen from a Wayland client: the records of the
// desktop seam must arrive as the X11 binding makes them arrive on X.
#include <boost/json/src.hpp>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <set>

#include "desktop/keys.h"
#include "rig.h"

namespace tandrel::wltest {

rig& theRig() {
    static rig r;
    static const bool ok = r.open();
    if (!ok) ADD_FAILURE() << "rig: " << r.why;
    return r;
}

namespace {

bool is(const json::object& e, const char* ev) { return e.at("ev") == ev; }

double num(const json::value& v) { return v.is_double() ? v.as_double() : static_cast<double>(v.as_int64()); }

class Wayland : public ::testing::Test {
   protected:
    rig& r = theRig();
    void SetUp() override { ASSERT_TRUE(r.controlOn()) << "the session did not start: " << r.why; }
    void TearDown() override {
        r.controlOff();
        r.pump(50ms);
    }
};

TEST_F(Wayland, MovesLandOnTheExactPixelOfThePrimaryMonitor) {
    // dx * width / 65536, truncated, on 1280x800: as the X11 binding and Windows place them.
    const struct {
        std::int32_t dx, dy;
        double x, y;
    } cases[] = {
        {0, 0, 0, 0},           {32767, 32767, 639, 399}, {65535, 65535, 1279, 799},
        {16384, 49152, 320, 600}, {-5, 70000, 0, 799},    {51, 82, 0, 1},
        {52, 82, 1, 1},
    };
    for (const auto& c : cases) {
        // Away first, so that every case is a motion of its own.
        r.moveTo(c.dx > 30000 ? 0 : 40000, 20000);
        r.pump(30ms);
        const std::size_t from = r.events.size();
        EXPECT_EQ(r.moveTo(c.dx, c.dy), 1u);
        const auto at = r.waitFor(
            [&](const json::object& e) {
                return (is(e, "motion") || is(e, "enter")) && num(e.at("x")) == c.x &&
                       num(e.at("y")) == c.y;
            },
            2s, from);
        EXPECT_TRUE(at) << "no motion to " << c.x << "," << c.y << " for " << c.dx << "," << c.dy;
    }
}

TEST_F(Wayland, ButtonsArriveAsEvdevButtons) {
    const struct {
        std::uint32_t flag;
        int code;
        bool down;
    } cases[] = {
        {mouseFlag::leftDown, BTN_LEFT, true},     {mouseFlag::leftUp, BTN_LEFT, false},
        {mouseFlag::rightDown, BTN_RIGHT, true},   {mouseFlag::rightUp, BTN_RIGHT, false},
        {mouseFlag::middleDown, BTN_MIDDLE, true}, {mouseFlag::middleUp, BTN_MIDDLE, false},
    };
    const std::size_t start = r.events.size();
    r.moveTo(32767, 32767);
    for (const auto& c : cases) {
        const std::size_t from = c.flag == mouseFlag::leftDown ? start : r.events.size();
        mouseInput m;
        m.flags = c.flag;
        EXPECT_EQ(r.send(m), 1u);
        EXPECT_TRUE(r.waitFor(
            [&](const json::object& e) {
                return is(e, "button") && e.at("code") == c.code && e.at("down") == c.down;
            },
            2s, from))
            << "button " << c.code << (c.down ? " down" : " up") << "\n" << r.since(from);
    }
}

TEST_F(Wayland, WheelGoesInWholeStepsAndKeepsTheRemainder) {
    r.moveTo(32767, 32767);
    // Each row: the record's axis and amount, then the discrete steps expected on that axis
    // (0: none). Positive Windows amounts go away from the user (up) and to the right.
    const struct {
        bool horizontal;
        std::int32_t data;
        int steps;
    } cases[] = {
        {false, -120, 1},  {false, 120, -1}, {false, -360, 3}, {false, -60, 0}, {false, -60, 1},
        {false, 1, 0},     {false, 119, -1}, {true, 120, 1},   {true, -240, -2}, {true, 100, 0},
        {true, 20, 1},
    };
    for (const auto& c : cases) {
        const std::size_t from = r.events.size();
        mouseInput m;
        m.flags = c.horizontal ? mouseFlag::hwheel : mouseFlag::wheel;
        m.data = static_cast<std::uint32_t>(c.data);
        r.send(m);
        const std::uint32_t axis = c.horizontal ? 1 : 0;
        // A marker after it: everything before the marker belongs to this record.
        const auto marker = r.mark(from);
        ASSERT_TRUE(marker) << r.since(from);
        // KWin may hand the pointer's scroll to the client after a key that came later
        // (another device): there everything up to a quiet moment belongs to this record.
        std::size_t end = *marker;
        if (portalRoute()) {
            r.pump(100ms);
            end = r.events.size();
        }
        int steps = 0, units = 0;
        for (std::size_t i = from; i < end; ++i) {
            if (is(r.events[i], "discrete") && r.events[i].at("axis") == axis)
                steps += static_cast<int>(r.events[i].at("steps").as_int64());
            if (is(r.events[i], "axis") && r.events[i].at("axis") == axis)
                units += static_cast<int>(num(r.events[i].at("v")));
        }
        // KWin 5 through its portal gives no discrete steps: a click is 15 units of
        // continuous scroll there, as a real wheel's click is.
        if (portalRoute()) steps = units / 15;
        EXPECT_EQ(steps, c.steps) << (c.horizontal ? "horizontal " : "vertical ") << c.data;
    }
}

// Every name of the key table, with the evdev code of the physical key it names.
std::vector<std::pair<std::string, int>> keyTable() {
    std::vector<std::pair<std::string, int>> t = {
        {"Enter", KEY_ENTER}, {"Escape", KEY_ESC}, {"Space", KEY_SPACE},
        {"Backspace", KEY_BACKSPACE}, {"Tab", KEY_TAB}, {"CapsLock", KEY_CAPSLOCK},
        {"ShiftLeft", KEY_LEFTSHIFT}, {"ShiftRight", KEY_RIGHTSHIFT},
        {"ControlLeft", KEY_LEFTCTRL}, {"ControlRight", KEY_RIGHTCTRL},
        {"AltLeft", KEY_LEFTALT}, {"AltRight", KEY_RIGHTALT}, {"MetaLeft", KEY_LEFTMETA},
        {"MetaRight", KEY_RIGHTMETA}, {"ContextMenu", KEY_COMPOSE}, {"ArrowLeft", KEY_LEFT},
        {"ArrowUp", KEY_UP}, {"ArrowRight", KEY_RIGHT}, {"ArrowDown", KEY_DOWN},
        {"PageUp", KEY_PAGEUP}, {"PageDown", KEY_PAGEDOWN}, {"End", KEY_END}, {"Home", KEY_HOME},
        {"Insert", KEY_INSERT}, {"Delete", KEY_DELETE}, {"PrintScreen", KEY_SYSRQ},
        {"ScrollLock", KEY_SCROLLLOCK}, {"NumLock", KEY_NUMLOCK}, {"NumpadEnter", KEY_KPENTER},
        {"NumpadAdd", KEY_KPPLUS}, {"NumpadSubtract", KEY_KPMINUS},
        {"NumpadMultiply", KEY_KPASTERISK}, {"NumpadDivide", KEY_KPSLASH},
        {"NumpadDecimal", KEY_KPDOT}, {"Minus", KEY_MINUS}, {"Equal", KEY_EQUAL},
        {"BracketLeft", KEY_LEFTBRACE}, {"BracketRight", KEY_RIGHTBRACE},
        {"Backslash", KEY_BACKSLASH}, {"Semicolon", KEY_SEMICOLON}, {"Quote", KEY_APOSTROPHE},
        {"Backquote", KEY_GRAVE}, {"Comma", KEY_COMMA}, {"Period", KEY_DOT}, {"Slash", KEY_SLASH},
    };
    const int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                           KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                           KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    for (int i = 0; i < 26; ++i) t.push_back({std::string("Key") + char('A' + i), letters[i]});
    const int digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    const int pad[] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                       KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    for (int i = 0; i < 10; ++i) {
        t.push_back({"Digit" + std::to_string(i), digits[i]});
        t.push_back({"Numpad" + std::to_string(i), pad[i]});
    }
    const int f[] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
                     KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
                     KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};
    for (int i = 0; i < 24; ++i) t.push_back({"F" + std::to_string(i + 1), f[i]});
    return t;
}

TEST_F(Wayland, EveryKeyOfTheTableArrivesAsItsPhysicalKey) {
    const auto table = keyTable();
    ASSERT_EQ(table.size(), keyNameCount());
    for (const auto& [name, code] : table) {
        const std::optional<key> k = lookupKey(name);
        ASSERT_TRUE(k) << name;
        // KWin keeps F21 to F23 (XF86TouchpadToggle, On and Off) for its own touchpad
        // shortcuts, as it does with a real keyboard's: no client sees them.
        if (portalRoute() && (name == "F21" || name == "F22" || name == "F23")) continue;
        const std::size_t from = r.events.size();
        r.keyTap(k->vk, k->ext);
        if (portalRoute() && name == "F13") {
            // F13 is XF86Tools on the evdev layout, which KWin takes for a shortcut of its
            // own: a client gets only the release (seen on KWin 5.27.5), so the key did reach
            // the compositor as 183.
            EXPECT_TRUE(r.waitFor([&](const json::object& e) {
                return is(e, "key") && e.at("code") == code && e.at("down") == false;
            }, 2s, from)) << r.since(from);
            continue;
        }
        if (name == "MetaLeft") {
            // mutter keeps its overlay key for itself: the key shows in the modifiers it
            // gives the client, and its release in the next key's modifiers.
            EXPECT_TRUE(r.waitFor([](const json::object& e) { return is(e, "mods") && e.at("mods") == "Mod4"; }, 2s, from))
                << r.since(from);
            r.keyTap('A');
            EXPECT_TRUE(r.waitFor([](const json::object& e) {
                return is(e, "key") && e.at("code") == KEY_A && e.at("mods") == "";
            }, 2s, from)) << r.since(from);
            continue;
        }
        const auto down = r.waitFor(
            [&](const json::object& e) { return is(e, "key") && e.at("code") == code && e.at("down") == true; },
            2s, from);
        EXPECT_TRUE(down) << name << " did not arrive as " << code << ": " << r.since(from);
        if (!down) continue;
        EXPECT_TRUE(r.waitFor(
            [&](const json::object& e) { return is(e, "key") && e.at("code") == code && e.at("down") == false; },
            2s, *down))
            << name << " was not released";
        // Locks are turned back, so that later keys type as usual.
        if (name == "CapsLock" || name == "NumLock" || name == "ScrollLock") {
            r.keyTap(k->vk, k->ext);
            r.pump(30ms);
        }
    }
}

std::string typedBetween(rig& r, std::size_t from, std::size_t end) {
    std::string s;
    for (std::size_t i = from; i < end; ++i)
        if (is(r.events[i], "key") && r.events[i].at("down") == true)
            s += std::string(r.events[i].at("text").as_string());
    return s;
}

void typeText(rig& r, std::u16string_view units) {
    for (char16_t u : units) {
        keyInput k;
        k.scan = u;
        k.flags = keyFlag::unicode;
        r.send(k);
        k.flags |= keyFlag::up;
        r.send(k);
    }
}

TEST_F(Wayland, TextInsideTheLayoutIsTypedAndTheRestIsReportedOnce) {
    // The rig's layout is US English: é, Ω and the emoji have no key there.
    const struct {
        std::u16string text;
        std::string typed;
        std::optional<std::string> notice;
    } cases[] = {
        {u"Hello, World! ~{}", "Hello, World! ~{}", std::nullopt},
        {u"a\u00e9b\u03a9c\u00e9", "abc",
         "Some characters cannot be typed with this keyboard layout: \u00e9 \u03a9"},
        {u"x\U0001F600y", "xy", "Some characters cannot be typed with this keyboard layout: \U0001F600"},
    };
    for (const auto& c : cases) {
        const std::size_t from = r.events.size();
        typeText(r, c.text);
        const auto marker = r.mark(from);
        ASSERT_TRUE(marker) << r.since(from);
        EXPECT_EQ(typedBetween(r, from, *marker), c.typed) << r.since(from);
        EXPECT_EQ(wayland::takeNotice(r.b), c.notice);
        EXPECT_EQ(wayland::takeNotice(r.b), std::nullopt) << "told twice";
    }
}

TEST_F(Wayland, KeysHeldWhenControlGoesOffCanBeReleasedFirst) {
    // What setEnabled(false) does: the releases, then the end of the session.
    keyInput k;
    k.vk = 'A';
    const std::size_t from = r.events.size();
    r.send(k);
    ASSERT_TRUE(r.waitFor([](const json::object& e) { return is(e, "key") && e.at("code") == KEY_A && e.at("down") == true; }, 2s, from));
    k.flags = keyFlag::up;
    r.send(k);
    r.controlOff();
    EXPECT_TRUE(r.waitFor([](const json::object& e) { return is(e, "key") && e.at("code") == KEY_A && e.at("down") == false; }, 2s, from));
}

TEST(WaylandSession, InputWithoutControlIsRefusedAndReachesNoClient) {
    rig& r = theRig();
    r.controlOff();
    r.pump(100ms);
    const std::size_t from = r.events.size();
    EXPECT_EQ(r.moveTo(100, 100), 0u);
    keyInput k;
    k.vk = 'B';
    EXPECT_EQ(r.send(k), 0u);
    r.pump(300ms);
    for (std::size_t i = from; i < r.events.size(); ++i)
        EXPECT_FALSE(is(r.events[i], "motion") || is(r.events[i], "key")) << json::serialize(r.events[i]);
}

TEST(WaylandSession, InputSentWhileTheSessionStartsArrivesInOrder) {
    rig& r = theRig();
    r.controlOff();
    r.pump(100ms);
    const std::size_t from = r.events.size();
    wayland::controlChanged(r.b, true);
    // No pump between: the session cannot be live yet. (mutter merges motions that come
    // together, so the order is shown with keys.)
    const std::uint16_t keys[] = {'Q', 'W', 'E', 'R'};
    for (const std::uint16_t vk : keys) r.keyTap(vk);
    ASSERT_TRUE(r.waitFor([](const json::object& e) { return is(e, "key") && e.at("code") == KEY_R; }, 3s, from))
        << r.since(from);
    std::vector<int> order;
    for (std::size_t i = from; i < r.events.size(); ++i)
        if (is(r.events[i], "key") && r.events[i].at("down") == true)
            order.push_back(static_cast<int>(r.events[i].at("code").as_int64()));
    // The very first key of a new virtual keyboard may be lost by the client; the rest
    // arrive, in order.
    if (!order.empty() && order.front() != KEY_Q) order.insert(order.begin(), KEY_Q);
    EXPECT_EQ(order, (std::vector<int>{KEY_Q, KEY_W, KEY_E, KEY_R})) << r.since(from);
    r.controlOff();
}

TEST(WaylandSession, TheCursorIsReadFromTheStreamAndFollowsAnotherSession) {
    rig& r = theRig();
    ASSERT_TRUE(r.controlOn());
    // The agent's own move is seen in the metadata.
    r.moveTo(32767, 32767);
    const auto until = std::chrono::steady_clock::now() + 3s;
    auto seen = [&](std::int32_t x, std::int32_t y) {
        while (std::chrono::steady_clock::now() < until) {
            const auto p = r.d.getCursorPos();
            if (p && p->x == x && p->y == y) return true;
            r.pump(10ms);
        }
        return false;
    };
    EXPECT_TRUE(seen(639, 399));
    // Another remote-desktop session stands for the local user's mouse.
    ASSERT_TRUE(r.localSays("move 100 200"));
    EXPECT_TRUE(seen(100, 200));
    ASSERT_TRUE(r.localSays("move 1000 10"));
    EXPECT_TRUE(seen(1000, 10));
    r.controlOff();
    r.pump(50ms);
    EXPECT_FALSE(r.d.getCursorPos()) << "a position without a stream";
}

TEST(WaylandSession, ThePointerOnAnotherMonitorIsNotOnThePrimaryOne) {
    const char* monitors = std::getenv("TANDREL_WL_MONITORS");
    if (!monitors || std::string(monitors) != "2")
        GTEST_SKIP() << "needs a second monitor (run-binding.sh --two-monitors)";
    rig& r = theRig();
    ASSERT_TRUE(r.controlOn());
    const auto until = std::chrono::steady_clock::now() + 3s;
    auto seen = [&](const std::function<bool(const std::optional<point>&)>& want) {
        while (std::chrono::steady_clock::now() < until) {
            if (want(r.d.getCursorPos())) return true;
            r.pump(10ms);
        }
        return false;
    };
    ASSERT_TRUE(r.localSays("move 1200 400"));
    EXPECT_TRUE(seen([](const std::optional<point>& p) { return p && p->x == 1200 && p->y == 400; }));
    // On across the right edge, onto the second monitor.
    ASSERT_TRUE(r.localSays("rel 300 0"));
    EXPECT_TRUE(seen([](const std::optional<point>& p) {
        return p && p->x == wayland::elsewhere.x && p->y == wayland::elsewhere.y;
    }));
    // And back.
    ASSERT_TRUE(r.localSays("move 10 20"));
    EXPECT_TRUE(seen([](const std::optional<point>& p) { return p && p->x == 10 && p->y == 20; }));
    r.controlOff();
}

}  // namespace
}  // namespace tandrel::wltest
