// The window list, focus and gather through KWin's scripting interface (run-kde.sh), seen
// by the windows themselves (wl-window prints its focus and size) and by KWin's own
// reports: the portable window code above the seam drives it as it drives Win32 and EWMH.
#include <gtest/gtest.h>

#include "desktop/utf.h"
#include "desktop/wayland/kwin_windows.h"
#include "desktop/window_list.h"
#include "tests/unit/desktop/gather_all.h"
#include "rig.h"

namespace tandrel::wltest {
namespace {

bool onKWin() {
    const char* d = std::getenv("XDG_CURRENT_DESKTOP");
    return portalRoute() && d && std::string(d) == "KDE";
}

// A titled window of the local user's, with what it printed.
struct userWindow {
    child proc;
    std::vector<json::object> events;
    bool start(const std::string& title, const std::string& size = "") {
        const std::string path = helper("wl-window");
        std::vector<std::string> args = {path, title};
        if (!size.empty()) {
            const auto x = size.find('x');
            args.push_back(size.substr(0, x));
            args.push_back(size.substr(x + 1));
        }
        return proc.start(args);
    }
    void read() {
        for (const std::string& l : proc.lines()) {
            boost::system::error_code ec;
            json::value v = json::parse(l, ec);
            if (!ec && v.is_object()) events.push_back(v.as_object());
        }
    }
    // What it printed from `from` on, for a failure's message.
    std::string since(std::size_t from) {
        read();
        std::string s;
        for (std::size_t i = from; i < events.size(); ++i) s += json::serialize(events[i]) + " ";
        return s;
    }
    bool saw(const std::function<bool(const json::object&)>& pred, std::size_t from = 0) {
        read();
        for (std::size_t i = from; i < events.size(); ++i)
            if (pred(events[i])) return true;
        return false;
    }
};

class KdeWindows : public ::testing::Test {
   protected:
    rig& r = theRig();
    std::shared_ptr<wayland::kwinWindows> w;
    desktop d;  // the rig's desktop with KWin's window operations

    void SetUp() override {
        if (!onKWin()) GTEST_SKIP() << "needs KWin (run-kde.sh)";
        std::string why;
        w = wayland::openKWinWindows(*r.bus, why);
        ASSERT_TRUE(w) << why;
        d = r.d;
        wayland::bindKWinWindows(d, w);
        wayland::kwinWindowsWanted(w, true);
        ASSERT_TRUE(until([&] { return wayland::kwinWindowsKnown(*w); })) << "KWin's script never reported";
    }
    void TearDown() override {
        if (w) wayland::kwinWindowsWanted(w, false);
        r.pump(50ms);
    }
    bool until(const std::function<bool()>& cond, std::chrono::milliseconds t = 3s) {
        const auto end = std::chrono::steady_clock::now() + t;
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            r.pump(10ms);
        }
        return true;
    }
    std::optional<win> listed(const std::string& title) {
        for (const win& one : windows(d).list)
            if (one.Title == title) return one;
        return std::nullopt;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> t;
        for (const win& one : windows(d).list) t.push_back(one.Title);
        return t;
    }
    bool mapped(userWindow& uw) {
        return until([&] { return uw.saw([](const json::object& e) { return e.at("ev") == "ready"; }); });
    }
};

bool focusOn(const json::object& e) { return e.at("ev") == "focus" && e.at("on") == true; }

TEST_F(KdeWindows, TheListIsFrontToBackWithTitlesAndMinimisedWindows) {
    userWindow a, b;
    ASSERT_TRUE(a.start("Alpha \u00e9t\u00e9", "300x200"));
    ASSERT_TRUE(mapped(a));
    ASSERT_TRUE(b.start("Beta"));
    ASSERT_TRUE(mapped(b));
    ASSERT_TRUE(until([&] { return listed("Alpha \u00e9t\u00e9") && listed("Beta"); })) << testing::PrintToString(titles());
    // The newest window is in front; the observer window is listed too.
    const auto t = titles();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "Beta");
    EXPECT_EQ(t[1], "Alpha \u00e9t\u00e9");
    EXPECT_NE(std::find(t.begin(), t.end(), "Tandrel observer"), t.end());
    EXPECT_FALSE(listed("Beta")->Min);

    // A title change and a minimised window are reported.
    a.proc.say("title Alpha renamed");
    b.proc.say("min");
    EXPECT_TRUE(until([&] { return listed("Alpha renamed") && listed("Beta") && listed("Beta")->Min; }))
        << testing::PrintToString(titles());
    // A window that goes is no longer listed, and its handle does nothing.
    const hwnd gone = listed("Alpha renamed")->H;
    a.proc.stop();
    EXPECT_TRUE(until([&] { return !listed("Alpha renamed"); }));
    focus(d, gone);
    d.setWindowPos(gone, 0, 0, 10, 10, 0);
    r.pump(100ms);
}

TEST_F(KdeWindows, FocusRestoresAndRaisesTheWindow) {
    userWindow a, b;
    ASSERT_TRUE(a.start("Gamma"));
    ASSERT_TRUE(mapped(a));
    ASSERT_TRUE(b.start("Delta"));
    ASSERT_TRUE(mapped(b));
    ASSERT_TRUE(until([&] { return listed("Gamma") && listed("Delta") && titles()[0] == "Delta"; }));
    a.proc.say("min");
    ASSERT_TRUE(until([&] { return listed("Gamma")->Min; }));
    a.read();
    const std::size_t from = a.events.size();
    focus(d, listed("Gamma")->H);
    EXPECT_TRUE(until([&] { return a.saw(focusOn, from); })) << "Gamma never got the keyboard";
    EXPECT_TRUE(until([&] { return !listed("Gamma")->Min && titles()[0] == "Gamma"; }))
        << testing::PrintToString(titles());
}

TEST_F(KdeWindows, GatherBringsWindowsOffTheScreenBackInACascade) {
    userWindow a, b, c;
    ASSERT_TRUE(a.start("Off one"));
    ASSERT_TRUE(b.start("Off two"));
    ASSERT_TRUE(c.start("On screen"));
    ASSERT_TRUE(mapped(a) && mapped(b) && mapped(c));
    ASSERT_TRUE(until([&] { return listed("Off one") && listed("Off two") && listed("On screen"); }));
    // KWin 5.27 may still owe a window the configure of an activation while the new ones
    // map, and send that stale size after gather's: the test starts once the newest window
    // has the keyboard.
    ASSERT_TRUE(until([&] { return c.saw(focusOn); })) << "On screen: " << c.since(0);
    // Two windows sent off the screen (as a second monitor that went away leaves them).
    d.setWindowPos(listed("Off one")->H, 3000, 2500, 400, 300, 0x14);
    d.setWindowPos(listed("Off two")->H, -2000, 100, 400, 300, 0x14);
    const auto rectOf = [&](const std::string& t) { return d.getWindowRect(listed(t)->H); };
    ASSERT_TRUE(until([&] { return rectOf("Off one").left >= 1280 && rectOf("Off two").right <= 0; }))
        << "KWin kept the windows on the screen: " << rectOf("Off one").left << "," << rectOf("Off two").right;
    // KWin reports a move at once but may configure the client a moment later; gather, as
    // a person would ask for it, comes after that.
    r.pump(300ms);
    const rect stays = rectOf("On screen");
    // In list order (front to back), 70 % of 1280x800 each, 40 pixels apart.
    std::vector<std::string> off;
    for (const std::string& t : titles())
        if (t == "Off one" || t == "Off two") off.push_back(t);
    ASSERT_EQ(off.size(), 2u);

    a.read();
    b.read();
    const std::size_t fromA = a.events.size(), fromB = b.events.size();
    gatherAll(d);
    const auto is = [&](const std::string& t, rect want) {
        const rect got = rectOf(t);
        return got.left == want.left && got.top == want.top && got.right == want.right && got.bottom == want.bottom;
    };
    EXPECT_TRUE(until([&] { return is(off[0], {0, 0, 896, 560}) && is(off[1], {40, 40, 936, 600}); }))
        << off[0] << " at " << rectOf(off[0]).left << "," << rectOf(off[0]).top << ", " << off[1] << " at "
        << rectOf(off[1]).left << "," << rectOf(off[1]).top;
    EXPECT_TRUE(is("On screen", stays));
    // The windows themselves were resized to it.
    const auto sized = [](const json::object& e) { return e.at("ev") == "size" && e.at("w") == 896 && e.at("h") == 560; };
    EXPECT_TRUE(until([&] { return a.saw(sized, fromA) && b.saw(sized, fromB); }))
        << "Off one: " << a.since(fromA) << "; Off two: " << b.since(fromB);
}

TEST_F(KdeWindows, ControlOffAndOnAgainStillFollowsTheWindows) {
    wayland::kwinWindowsWanted(w, false);
    wayland::kwinWindowsWanted(w, true);
    userWindow a;
    ASSERT_TRUE(a.start("Epsilon"));
    ASSERT_TRUE(mapped(a));
    EXPECT_TRUE(until([&] { return listed("Epsilon").has_value(); })) << testing::PrintToString(titles());
}

TEST_F(KdeWindows, AReportFromAnyoneButKWinIsNotTaken) {
    ASSERT_TRUE(until([&] { return listed("Tandrel observer").has_value(); }));
    const auto before = titles();
    std::string why;
    auto other = wayland::openSessionBus(why);
    ASSERT_TRUE(other) << why;
    const char* agent = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(r.bus->b, &agent), 0);
    sd_bus_error err = SD_BUS_ERROR_NULL;
    const char* fake =
        R"({"desk":1,"list":[{"id":"{00000000-0000-0000-0000-000000000001}","t":"Impostor","m":false,)"
        R"("tool":false,"d":1,"x":0,"y":0,"w":10,"h":10,"s":99}]})";
    // The call waits for the agent's answer, which comes from the rig's io_context.
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(other->b, &m, agent, "/org/tandrel/agent/windows",
                                             "org.tandrel.agent.Windows", "Windows"), 0);
    ASSERT_GE(sd_bus_message_append(m, "s", fake), 0);
    ASSERT_GE(sd_bus_send(other->b, m, nullptr), 0);
    sd_bus_message_unref(m);
    sd_bus_flush(other->b);
    sd_bus_error_free(&err);
    r.pump(300ms);
    EXPECT_FALSE(listed("Impostor")) << "a report of another program's was taken";
    EXPECT_EQ(titles(), before);
}

}  // namespace
}  // namespace tandrel::wltest
