// Commands the desktop cannot finish at once: they go on after a wait on the agent's timer,
// later commands wait their turn, and what was left is dropped when control changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/dispatch.h"
#include "core/watch.h"
#include "fixture.h"

namespace tandrel::testing {
namespace {

struct Unfinished : coreFixture {
    // A desktop whose keyboard lacks "é": pressing it needs a spare keycode, free at readyAt.
    timePoint readyAt{};
    void SetUp() override {
        d.inputWait = [this](const std::vector<inputBytes>& records) {
            for (const inputBytes& r : records) {
                const keyInput k = keyFrom(r);
                const bool lacking = (k.flags & keyFlag::unicode) ? k.scan == u'é' : k.vk == 0x7C;  // F13
                if (recordType(r) == 1 && !(k.flags & keyFlag::up) && lacking && hc.t < readyAt)
                    return std::chrono::ceil<std::chrono::milliseconds>(readyAt - hc.t);
            }
            return 0ms;
        };
        connect();
        sim.cursor = {500, 500};
        run(R"({"t":"enable"})");
        watchTick(s);
        received();
    }
    // The characters typed since record from (their presses' UTF-16 units).
    std::u16string typed(std::size_t from = 0) const {
        std::u16string out;
        for (std::size_t i = from; i < sim.sent.size(); ++i) {
            const keyInput k = keyFrom(sim.sent[i]);
            if (recordType(sim.sent[i]) == 1 && (k.flags & keyFlag::unicode) && !(k.flags & keyFlag::up))
                out += static_cast<char16_t>(k.scan);
        }
        return out;
    }
    commandWait send(const char* text) {
        const handled h = sessionMessage(s, text);
        EXPECT_TRUE(h) << text;
        return h.wait;
    }
};

TEST_F(Unfinished, ATextGoesOnWhereItWaitedAndNothingOvertakesIt) {
    readyAt = hc.t + 300ms;
    commandWait w = send(R"({"t":"text","s":"abéc"})");
    ASSERT_EQ(w, 300ms);
    EXPECT_EQ(typed(), u"ab");
    EXPECT_TRUE(s.pending);
    // Still waiting when looked at early: only what the desktop says is left.
    hc.advance(100ms);
    EXPECT_EQ(resumeCommand(s), 200ms);
    EXPECT_EQ(typed(), u"ab");
    hc.advance(200ms);
    EXPECT_EQ(resumeCommand(s), std::nullopt);
    EXPECT_EQ(typed(), u"abéc");
    EXPECT_FALSE(s.pending);
    // One notice of activity, at the start; a text is answered with nothing.
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"act\"}\n"});
}

// However fast the clock runs, each go types a character: a text always ends.
TEST_F(Unfinished, EveryGoTypesAtLeastOneCharacter) {
    s.clk = clock{[this] { return hc.t += 150ms; }};
    commandWait w = send(R"({"t":"text","s":"abc"})");
    int goes = 1;
    for (; w && goes < 10; ++goes) {
        EXPECT_EQ(*w, 0ms);
        w = resumeCommand(s);
    }
    EXPECT_EQ(typed(), u"abc");
    EXPECT_EQ(goes, 3);
}

TEST_F(Unfinished, AComboWaitsWholeBeforeAnyOfItsKeysGoesDown) {
    readyAt = hc.t + 50ms;
    ASSERT_EQ(send(R"({"t":"combo","keys":["ControlLeft","F13"]})"), 50ms);
    EXPECT_TRUE(keysSent().empty());
    hc.advance(50ms);
    EXPECT_EQ(resumeCommand(s), std::nullopt);
    EXPECT_EQ(keysSent(), (std::vector<std::pair<int, unsigned>>{{0xA2, 0}, {0x7C, 0}, {0x7C, 2}, {0xA2, 2}}));
    EXPECT_TRUE(s.held.empty());
}

// Whatever changes control while a text waits, its rest is never typed, not even once
// control is on again.
TEST_F(Unfinished, TheRestIsDroppedWhenControlChanges) {
    recordingChannel other;
    const std::shared_ptr<channel> otherConn = other.bind();
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"the local user moves the mouse", [&] { sim.cursor = {900, 900}; watchTick(s); }},
        {"the Pause key", [&] { sim.pauseDown = true; watchTick(s); sim.pauseDown = false; }},
        {"the helper switches control off", [&] { send(R"({"t":"disable"})"); }},
        {"the status page stops it", [&] { s.setEnabled(false); }},
        {"another page takes over", [&] { sessionBegin(s, otherConn); }},
    };
    for (const auto& [name, change] : changes) {
        sessionBegin(s, conn);
        sim.cursor = {500, 500};
        s.pausedTill = distantPast;
        run(R"({"t":"enable"})");
        readyAt = hc.t + 300ms;
        const std::size_t from = sim.sent.size();
        ASSERT_TRUE(send(R"({"t":"text","s":"aéb"})")) << name;
        change();
        hc.advance(300ms);
        EXPECT_EQ(resumeCommand(s), std::nullopt) << name;
        if (s.conn == conn && !s.enabled) run(R"({"t":"enable"})");
        EXPECT_EQ(resumeCommand(s), std::nullopt) << name;
        EXPECT_EQ(typed(from), u"a") << name;
        EXPECT_FALSE(s.pending) << name;
    }
}

// A gather whose window manager animates the restore answers with the list once it has
// moved the windows, not when it begins to wait.
TEST_F(Unfinished, AGatherAnswersOnceItIsDone) {
    d.restoreQuiet = 40ms;
    simWindow w;
    w.h = 7;
    w.title = u"Minimised off screen";
    w.iconic = true;
    w.r = {3000, 100, 3800, 600};
    sim.wins = {w};
    commandWait wait = send(R"({"t":"gather"})");
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"act\"}\n"});
    int steps = 0;
    for (; wait && steps < 100; ++steps) {
        EXPECT_TRUE(page.written.empty());
        hc.advance(*wait);
        wait = resumeCommand(s);
    }
    EXPECT_GE(steps, 8);  // 40 ms still, looked at every 5 ms
    EXPECT_EQ(sim.find(7)->r.left, 0);
    EXPECT_EQ(received(), std::vector<std::string>{
                              "{\"list\":[{\"h\":7,\"title\":\"Minimised off screen\",\"min\":false}],\"t\":\"wins\"}\n"});
}

}  // namespace
}  // namespace tandrel::testing
