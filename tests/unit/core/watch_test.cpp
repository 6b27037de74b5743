#include "core/watch.h"

#include "core/dispatch.h"
#include "core/status_stream.h"
#include "fixture.h"

namespace tandrel::testing {
namespace {

struct Watch : coreFixture {
    std::vector<std::string> published;
    subscriber sub{[this](const std::string& n) {
        published.push_back(n);
        return true;
    }};
    void SetUp() override {
        subscribe(s, sub);
        published.clear();
        connect();
        sim.cursor = {500, 500};
        s.setEnabled(true);
        watchTick(s);  // publishes "control"
        published.clear();
    }
};

TEST_F(Watch, SmallMovesAreNotMovesAndDriftAddsUp) {
    struct step {
        point cursor;
        bool paused;
    };
    const step steps[] = {
        {{503, 503}, false},  // 3 px in both: the same place
        {{503, 497}, false},
        {{504, 500}, true},   // 4 px
    };
    for (const step& st : steps) {
        sim.cursor = st.cursor;
        watchTick(s);
        EXPECT_EQ(!page.written.empty(), st.paused) << st.cursor.x << "," << st.cursor.y;
    }
    EXPECT_EQ(received(), std::vector<std::string>{"{\"ms\":3000,\"t\":\"paused\"}\n"});
}

TEST_F(Watch, LocalMotionPausesForThreeSecondsAndReleasesHeldKeys) {
    sessionMessage(s, R"({"t":"key","code":"ShiftLeft","down":true})");
    received();
    sim.cursor = {520, 500};
    watchTick(s);
    EXPECT_EQ(received(), std::vector<std::string>{"{\"ms\":3000,\"t\":\"paused\"}\n"});
    EXPECT_TRUE(s.held.empty());
    EXPECT_TRUE(published.empty());  // the new name goes out on the next tick
    hc.advance(30ms);
    watchTick(s);
    EXPECT_EQ(published, std::vector<std::string>{"paused"});
    hc.advance(2970ms - 1ms);
    watchTick(s);
    EXPECT_EQ(published.size(), 1u);
    hc.advance(1ms);
    watchTick(s);
    EXPECT_EQ(published, (std::vector<std::string>{"paused", "control"}));
}

TEST_F(Watch, FurtherMotionDuringThePauseRestartsIt) {
    sim.cursor = {520, 500};
    watchTick(s);
    hc.advance(2s);
    sim.cursor = {540, 500};
    watchTick(s);
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(s.pausedTill, hc.t + 3s);
}

TEST_F(Watch, TheAgentsOwnMovesAreHonouredForUnder500ms) {
    struct row {
        std::chrono::milliseconds age;
        bool localMove;
    };
    for (const row r : {row{0ms, false}, row{499ms, false}, row{500ms, true}, row{600ms, true}}) {
        s.lastX = 100;
        s.lastY = 100;
        s.recent.clear();
        noteMove(s, 0.5, 0.5);  // (959, 539) on 1920 x 1080
        hc.advance(r.age);
        EXPECT_EQ(hostMoved(s, 960, 540), r.localMove) << r.age.count();
    }
}

TEST_F(Watch, PauseKeySwitchesControlOffOnce) {
    sessionMessage(s, R"({"t":"key","code":"KeyQ","down":true})");
    received();
    sim.pauseDown = true;
    watchTick(s);
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"kill\"}\n"});
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.held.empty());
    watchTick(s);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(published, std::vector<std::string>{"linked"});
}

TEST_F(Watch, NothingIsReadWhileControlIsOff) {
    s.setEnabled(false);
    sim.cursorReads = sim.keyStateReads = sim.desktopReads = sim.foregroundReads = 0;
    sim.pauseDown = true;
    sim.cursor = {0, 0};
    sim.inputDesktop = u"Winlogon";
    for (int i = 0; i < 5; ++i) watchTick(s);
    EXPECT_EQ(sim.cursorReads, 0);
    EXPECT_EQ(sim.keyStateReads, 0);
    EXPECT_EQ(sim.desktopReads, 0);
    EXPECT_EQ(sim.foregroundReads, 0);
    EXPECT_TRUE(received().empty());
}

TEST_F(Watch, DesktopReadsPerTickWhileOn) {
    struct row {
        std::optional<std::u16string> inputDesktop;
        int foregroundReads;  // not asked once the input desktop is known to be foreign
    };
    for (const row& r : {row{u"Default", 1}, row{u"Winlogon", 0}, row{std::nullopt, 0}}) {
        sim.inputDesktop = r.inputDesktop;
        sim.cursorReads = sim.keyStateReads = sim.desktopReads = sim.foregroundReads = 0;
        watchTick(s);
        EXPECT_EQ(sim.cursorReads, 1);
        EXPECT_EQ(sim.keyStateReads, 1);
        EXPECT_EQ(sim.desktopReads, 1);
        EXPECT_EQ(sim.foregroundReads, r.foregroundReads);
    }
}

}  // namespace
}  // namespace tandrel::testing
