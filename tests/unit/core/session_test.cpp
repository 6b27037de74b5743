#include "build_config.h"
#include "fixture.h"

namespace tandrel::testing {
namespace {

TEST(OriginAllowed, ExactlyTheThreeOrigins) {
    struct row {
        std::string origin;
        bool allowed;
    };
    const row rows[] = {
        {build::serviceOrigin, true},
        {"http://127.0.0.1:8787", true},
        {"http://localhost:8787", true},
        {"", false},
        {"http://127.0.0.1:8787/", false},
        {"HTTP://127.0.0.1:8787", false},
        {"http://LOCALHOST:8787", false},
        {"http://127.0.0.1:8788", false},
        {"https://127.0.0.1:8787", false},
        {std::string(build::serviceOrigin) + "/", false},
        {std::string(build::serviceOrigin) + ".evil.example", false},
        {"http://127.0.0.1:47831", false},
        {"null", false},
    };
    for (const row& r : rows) EXPECT_EQ(originAllowed(r.origin), r.allowed) << r.origin;
}

using Session = coreFixture;

TEST_F(Session, GreetsAndStartsLinkedWithControlOff) {
    EXPECT_EQ(s.status(), "idle");
    sessionBegin(s, conn);
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"hello\"}\n"});
    EXPECT_EQ(s.status(), "linked");
    ASSERT_TRUE(sessionMessage(s, R"({"t":"enable"})"));
    EXPECT_EQ(s.status(), "control");
}

TEST_F(Session, ANewerPageReplacesTheOlderAtOnce) {
    connect();
    sessionMessage(s, R"({"t":"enable"})");
    sessionMessage(s, R"({"t":"key","code":"ShiftLeft","down":true})");
    recordingChannel second;
    auto conn2 = second.bind();
    sessionBegin(s, conn2);
    EXPECT_EQ(page.closes, 1);
    EXPECT_EQ(second.written, std::vector<std::string>{"{\"t\":\"hello\"}\n"});
    EXPECT_EQ(s.status(), "linked");
    EXPECT_TRUE(s.held.empty());
    // The replaced one finishing leaves the newer connection alone.
    sessionEnd(s, conn);
    EXPECT_EQ(s.conn, conn2);
    EXPECT_EQ(s.status(), "linked");
    sessionEnd(s, conn2);
    EXPECT_EQ(s.status(), "idle");
}

TEST_F(Session, AMessageThatDoesNotDecodeEndsControlAndReleasesHeldInput) {
    for (const char* bad : {R"({"t":"mv","b":1.5})", "", "nonsense"}) {
        SCOPED_TRACE(bad);
        connect();
        sessionMessage(s, R"({"t":"enable"})");
        sessionMessage(s, R"({"t":"key","code":"KeyA","down":true})");
        sessionMessage(s, R"({"t":"btn","x":0.5,"y":0.5,"b":2,"down":true})");
        const std::size_t before = sim.sent.size();
        ASSERT_FALSE(sessionMessage(s, bad));
        sessionEnd(s, conn);
        EXPECT_EQ(s.status(), "idle");
        EXPECT_FALSE(s.enabled);
        EXPECT_TRUE(s.held.empty());
        EXPECT_TRUE(s.buttons.empty());
        ASSERT_EQ(sim.sent.size(), before + 2);
        EXPECT_EQ(keyFrom(sim.sent[before]).vk, 65);
        EXPECT_EQ(keyFrom(sim.sent[before]).flags, 2u);
        EXPECT_EQ(mouseFrom(sim.sent[before + 1]).flags, 0x10u);  // right button up
    }
}

TEST_F(Session, MessagesWithoutAConnectionAreDropped) {
    s.send({{"t", "act"}});
    EXPECT_TRUE(page.written.empty());
}

TEST_F(Session, EnablingTwiceKeepsTheFirstBaseline) {
    connect();
    sim.cursor = {100, 200};
    s.setEnabled(true);
    s.recent.push_back({5, 5, hc.t});
    sim.cursor = {300, 400};
    s.setEnabled(true);
    EXPECT_EQ(s.lastX, 100);
    EXPECT_EQ(s.lastY, 200);
    EXPECT_EQ(s.recent.size(), 1u);
    s.setEnabled(false);
    s.setEnabled(true);
    EXPECT_EQ(s.lastX, 300);
    EXPECT_TRUE(s.recent.empty());
}

TEST_F(Session, StateNames) {
    EXPECT_EQ(s.status(), "idle");
    s.enabled = true;
    EXPECT_EQ(s.status(), "idle");  // no connection outranks everything
    connect();
    s.enabled = false;
    s.pausedTill = hc.t + 1s;
    EXPECT_EQ(s.status(), "linked");
    s.enabled = true;
    EXPECT_EQ(s.status(), "paused");
    hc.advance(1s);
    EXPECT_EQ(s.status(), "control");
}

}  // namespace
}  // namespace tandrel::testing
