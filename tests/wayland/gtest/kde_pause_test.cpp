// The Pause key heard through KWin's global shortcuts (run-kde.sh): the local user's Pause
// counts while control is on, the agent's own does not, and when control is off the key is
// the user's again: it reaches programs, and no shortcut is left in the configuration.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <fstream>
#include <sstream>

#include "desktop/wayland/pause_kglobalaccel.h"
#include "rig.h"

namespace tandrel::wltest {
namespace {

bool onKWin() {
    const char* d = std::getenv("XDG_CURRENT_DESKTOP");
    return portalRoute() && d && std::string(d) == "KDE";
}

bool is(const json::object& e, const char* ev) { return e.at("ev") == ev; }

// What KWin's kglobalaccel wrote to the (private) configuration folder.
std::string shortcutsFile() {
    const char* dir = std::getenv("XDG_CONFIG_HOME");
    std::ifstream f(std::string(dir ? dir : "") + "/kglobalshortcutsrc");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class KdePause : public ::testing::Test {
   protected:
    rig& r = theRig();
    std::shared_ptr<wayland::pauseShortcut> p;

    void SetUp() override {
        if (!onKWin()) GTEST_SKIP() << "needs KWin (run-kde.sh)";
        std::string why;
        p = wayland::openPauseShortcut(*r.bus, why);
        ASSERT_TRUE(p) << why;
    }
    void TearDown() override {
        if (p) wayland::pauseShortcutWanted(p, false);
        r.controlOff();
        r.pump(100ms);
    }
    bool heard(std::chrono::milliseconds t) {
        const auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            if (wayland::pauseSinceLook(*p)) return true;
            r.pump(10ms);
        }
        return false;
    }
    bool held(std::chrono::milliseconds t = 2s) {
        const auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until && !wayland::pauseShortcutHeld(*p)) r.pump(10ms);
        return wayland::pauseShortcutHeld(*p);
    }
    // Whether kglobalaccel's file names the agent's shortcut, waited for (it writes it a
    // moment after a change).
    bool fileNamesAgent(bool want, std::chrono::milliseconds t = 3s) {
        const auto until = std::chrono::steady_clock::now() + t;
        for (;;) {
            const bool names = shortcutsFile().find("[tandrel-agent]") != std::string::npos;
            if (names == want || std::chrono::steady_clock::now() >= until) return names;
            r.pump(50ms);
        }
    }
    // Whether the observer window saw the key press.
    bool clientSaw(int code, std::size_t from, std::chrono::milliseconds t = 500ms) {
        return r.waitFor([code](const json::object& e) { return is(e, "key") && e.at("code") == code && e.at("down") == true; },
                         t, from)
            .has_value();
    }
};

TEST_F(KdePause, TheLocalUsersPauseStopsControlAndTheAgentsOwnDoesNot) {
    wayland::pauseShortcutWanted(p, true);
    ASSERT_TRUE(held()) << "kglobalaccel did not give the agent Pause";
    EXPECT_TRUE(fileNamesAgent(true));
    wayland::pauseSinceLook(*p);
    EXPECT_FALSE(heard(200ms)) << "heard before anyone pressed it";

    // A tap of the local user's keyboard: counted once.
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
    EXPECT_TRUE(heard(2s));
    EXPECT_FALSE(heard(300ms)) << "one tap counted twice";
    // Held down: down between the looks too.
    ASSERT_TRUE(r.localSays("key " + std::to_string(KEY_PAUSE) + " 1"));
    EXPECT_TRUE(heard(2s));
    EXPECT_TRUE(heard(100ms)) << "held, yet not down at the next look";
    ASSERT_TRUE(r.localSays("key " + std::to_string(KEY_PAUSE) + " 0"));
    r.pump(200ms);
    wayland::pauseSinceLook(*p);
    EXPECT_FALSE(heard(200ms)) << "still down after the release";
    // Another key is not Pause.
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_A)));
    EXPECT_FALSE(heard(300ms));

    // The agent's own Pause, sent through its session, is not the user's.
    ASSERT_TRUE(r.controlOn());
    r.b.ownPause = [this] { wayland::ownPauseSent(*p); };
    r.keyTap(19);
    EXPECT_FALSE(heard(700ms)) << "the agent's own Pause was taken for the user's";
    // The same Pause without the binding saying so is heard: it does reach the shortcut.
    r.b.ownPause = nullptr;
    r.keyTap(19);
    EXPECT_TRUE(heard(2s));
}

TEST_F(KdePause, WithControlOffThePauseKeyIsTheUsersAgain) {
    wayland::pauseShortcutWanted(p, true);
    ASSERT_TRUE(held());
    // While the shortcut exists, KWin keeps the press from programs.
    std::size_t from = r.events.size();
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
    EXPECT_TRUE(heard(2s));
    EXPECT_FALSE(clientSaw(KEY_PAUSE, from));

    wayland::pauseShortcutWanted(p, false);
    r.pump(300ms);
    EXPECT_FALSE(fileNamesAgent(false)) << "the shortcut is still in the user's configuration";
    from = r.events.size();
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
    EXPECT_TRUE(clientSaw(KEY_PAUSE, from, 2s)) << r.since(from);
    EXPECT_FALSE(heard(300ms)) << "heard with control off";
}

TEST_F(KdePause, AShortcutLeftByAnAgentThatEndedIsRemovedAtTheNextStart) {
    // An agent that ended with control on: its connection set the shortcut and went.
    {
        std::string why;
        auto other = wayland::openSessionBus(why);
        ASSERT_TRUE(other) << why;
        auto left = wayland::openPauseShortcut(*other, why);
        ASSERT_TRUE(left) << why;
        wayland::attach(*other, r.ioc.get_executor());
        wayland::pauseShortcutWanted(left, true);
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until && !wayland::pauseShortcutHeld(*left)) r.pump(10ms);
        ASSERT_TRUE(wayland::pauseShortcutHeld(*left));
    }
    r.pump(200ms);
    std::size_t from = r.events.size();
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
    EXPECT_FALSE(clientSaw(KEY_PAUSE, from)) << "kglobalaccel let the key go with the program";

    // The next agent's start removes it.
    std::string why;
    auto next = wayland::openPauseShortcut(*r.bus, why);
    ASSERT_TRUE(next) << why;
    from = r.events.size();
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
    EXPECT_TRUE(clientSaw(KEY_PAUSE, from, 2s)) << r.since(from);
    EXPECT_FALSE(fileNamesAgent(false)) << "the shortcut is still in the user's configuration";
}

}  // namespace
}  // namespace tandrel::wltest
