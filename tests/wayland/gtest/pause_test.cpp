// The Pause key heard through the accessibility bus, on gnome-shell with accessibility on
// (run-binding.sh --shell): the local user's Pause counts, the agent's own does not.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "desktop/wayland/pause_atspi.h"
#include "rig.h"

namespace tandrel::wltest {
namespace {

bool onShell() {
    const char* s = std::getenv("TANDREL_WL_SHELL");
    return s && std::string(s) == "gnome-shell";
}

TEST(WaylandPause, TheLocalUsersPauseIsHeardAndTheAgentsOwnIsNot) {
    if (!onShell()) GTEST_SKIP() << "needs gnome-shell with accessibility on (run-binding.sh --shell)";
    rig& r = theRig();
    std::string why;
    auto h = wayland::openPauseHearer(*r.bus, why);
    ASSERT_TRUE(h) << why;
    wayland::attachPauseHearer(h, r.ioc.get_executor(), nullptr);
    r.b.ownPause = [h] { wayland::ownPauseSent(*h); };
    auto heard = [&](std::chrono::milliseconds t) {
        const auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            if (wayland::pauseSinceLook(*h)) return true;
            r.pump(10ms);
        }
        return false;
    };
    EXPECT_FALSE(heard(200ms)) << "heard before anyone pressed it";
    // A tap: the key is down only between two looks of the watcher. (The first taps after
    // gnome-shell starts may come before its accessibility is up: tried a few times.)
    bool first = false;
    for (int i = 0; i < 5 && !first; ++i) {
        ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
        first = heard(1s);
    }
    ASSERT_TRUE(first);
    r.pump(1s);  // late echoes of the tries
    wayland::pauseSinceLook(*h);
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_PAUSE)));
    EXPECT_TRUE(heard(2s));
    EXPECT_FALSE(heard(500ms)) << "one tap counted twice";
    // Another key is not Pause.
    ASSERT_TRUE(r.localSays("tap " + std::to_string(KEY_A)));
    EXPECT_FALSE(heard(500ms));
    // The agent's own Pause. (gnome-shell starts in its overview, which takes the keys, so
    // the observer window is not used here: the registry hears keys wherever they go.)
    wayland::controlChanged(r.b, true);
    for (int i = 0; i < 300 && r.b.ph != wayland::binding::phase::live; ++i) r.pump(10ms);
    ASSERT_EQ(r.b.ph, wayland::binding::phase::live);
    r.keyTap(0x87);  // a new virtual keyboard's first key may be lost
    r.pump(200ms);
    r.keyTap(19);
    EXPECT_FALSE(heard(700ms)) << "the agent's own Pause was taken for the user's";
    // Without the binding saying so, the same Pause is heard: it does reach the listener.
    r.b.ownPause = nullptr;
    r.keyTap(19);
    EXPECT_TRUE(heard(2s));
    r.b.ownPause = [h] { wayland::ownPauseSent(*h); };
    r.controlOff();
    // And the user's again, after that.
    ASSERT_TRUE(r.localSays("key " + std::to_string(KEY_PAUSE) + " 1"));
    EXPECT_TRUE(heard(2s));
    ASSERT_TRUE(r.localSays("key " + std::to_string(KEY_PAUSE) + " 0"));
}

}  // namespace
}  // namespace tandrel::wltest
