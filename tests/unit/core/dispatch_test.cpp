#include "core/dispatch.h"

#include "fixture.h"

namespace tandrel::testing {
namespace {

struct Dispatch : coreFixture {
    void SetUp() override {
        connect();
        run(R"({"t":"enable"})");
        received();
    }
};

TEST_F(Dispatch, TypicalExchange) {
    run(R"({"t":"mv","x":0.25,"y":0.75})");
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"act\"}\n"});
    ASSERT_EQ(sim.sent.size(), 1u);
    EXPECT_EQ(mouseFrom(sim.sent[0]).flags, 0x8001u);

    run(R"({"t":"key","code":"KeyA","down":true})");
    run(R"({"t":"key","code":"KeyA","down":false})");
    EXPECT_TRUE(received().empty());  // the last notice is younger than 400 ms
    EXPECT_EQ(keysSent(), (std::vector<std::pair<int, unsigned>>{{65, 0}, {65, 2}}));
    EXPECT_TRUE(s.held.empty());

    hc.advance(500ms);
    sim.wins = {{7, u"Editor", true, 0, 0, false, {0, 0, 100, 100}}};
    run(R"({"t":"wins"})");
    EXPECT_EQ(received(),
              (std::vector<std::string>{"{\"t\":\"act\"}\n",
                                        "{\"list\":[{\"h\":7,\"title\":\"Editor\",\"min\":false}],\"t\":\"wins\"}\n"}));

    s.pausedTill = hc.t + 3s;  // the local user took over
    const std::size_t sent = sim.sent.size();
    hc.advance(1s);
    run(R"({"t":"wins"})");
    run(R"({"t":"mv","x":0.5,"y":0.5})");
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(sim.sent.size(), sent);

    run(R"({"t":"disable"})");
    EXPECT_EQ(s.status(), "linked");
    run(R"({"t":"enable"})");
    EXPECT_TRUE(s.enabled);
}

TEST_F(Dispatch, ActivityNoticeAtMostOncePer400ms) {
    struct step {
        std::chrono::milliseconds after;
        const char* cmd;
        bool notice;
    };
    const step steps[] = {
        {0ms, R"({"t":"nothing-known"})", true},  // any name counts
        {100ms, R"({"t":"mv"})", false},
        {300ms, R"({"t":"mv"})", false},  // exactly 400 ms after the notice
        {1ms, R"({"t":"mv"})", true},     // 401 ms
        {400ms, R"({"t":"mv"})", false},
    };
    for (const step& st : steps) {
        hc.advance(st.after);
        run(st.cmd);
        EXPECT_EQ(received().size(), st.notice ? 1u : 0u) << st.cmd;
    }
}

TEST_F(Dispatch, NothingWhileControlIsOff) {
    run(R"({"t":"disable"})");
    for (const char* cmd : {R"({"t":"wins"})", R"({"t":"mv","x":1,"y":1})", R"({"t":"sas"})",
                            R"({"t":"key","code":"KeyA","down":true})"}) {
        run(cmd);
    }
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(sim.sent.empty());
    EXPECT_TRUE(s.held.empty());
}

TEST_F(Dispatch, ComboPressesInOrderAndReleasesInReverse) {
    run(R"({"t":"combo","keys":["ControlLeft","AltLeft","Delete"]})");
    EXPECT_EQ(keysSent(), (std::vector<std::pair<int, unsigned>>{
                              {162, 0}, {164, 0}, {46, 1}, {46, 3}, {164, 2}, {162, 2}}));
    EXPECT_TRUE(s.held.empty());
    const std::size_t from = sim.sent.size();
    run(R"({"t":"combo","keys":["ControlLeft","Pause","KeyC"]})");
    EXPECT_EQ(keysSent(from),
              (std::vector<std::pair<int, unsigned>>{{162, 0}, {67, 0}, {67, 2}, {162, 2}}));
}

TEST_F(Dispatch, AComboOfMoreThan32KeysIsRefusedWholeWithOneError) {
    const auto combo = [](std::size_t n) {
        std::string keys;
        for (std::size_t i = 0; i < n; ++i) keys += std::string(i ? "," : "") + (i % 2 ? "\"KeyA\"" : "\"ShiftLeft\"");
        return R"({"t":"combo","keys":[)" + keys + "]}";
    };
    run(combo(32).c_str());
    EXPECT_EQ(keysSent().size(), 64u);
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"act\"}\n"});
    for (const std::size_t n : {33u, 30000u}) {
        SCOPED_TRACE(n);
        const std::size_t from = sim.sent.size();
        run(combo(n).c_str());
        EXPECT_EQ(sim.sent.size(), from) << "nothing is pressed";
        EXPECT_EQ(received(), std::vector<std::string>{R"({"m":"A key combination has at most 32 keys","t":"err"})" "\n"});
        EXPECT_TRUE(s.held.empty());
    }
}

TEST_F(Dispatch, HeldKeysStayHeldUntilControlStops) {
    run(R"({"t":"key","code":"Enter","down":true})");
    run(R"({"t":"key","code":"NumpadEnter","down":true})");
    run(R"({"t":"key","code":"enter","down":true})");  // not a key name
    EXPECT_EQ(s.held.size(), 2u);
    run(R"({"t":"key","code":"Escape","down":false})");  // releasing an absent key is harmless
    const std::size_t from = sim.sent.size();
    run(R"({"t":"disable"})");
    auto released = keysSent(from);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::pair<int, unsigned>>{{13, 2}, {13, 3}}));
    EXPECT_TRUE(s.held.empty());
}

TEST_F(Dispatch, ButtonsPressedByTheHelperAreReleasedWhenControlStops) {
    run(R"({"t":"btn","x":0.5,"y":0.5,"b":0,"down":true})");
    ASSERT_EQ(sim.sent.size(), 2u);
    EXPECT_EQ(mouseFrom(sim.sent[0]).flags, 0x8001u);  // the pointer moves first
    EXPECT_EQ(mouseFrom(sim.sent[1]).flags, 0x0002u);
    run(R"({"t":"btn","x":0.5,"y":0.5,"b":1,"down":true})");
    run(R"({"t":"btn","x":0.5,"y":0.5,"b":1,"down":false})");
    run(R"({"t":"btn","x":0.5,"y":0.5,"b":7,"down":true})");  // no such button
    EXPECT_EQ(s.buttons, (std::set<std::int64_t>{0}));
    const std::size_t from = sim.sent.size();
    run(R"({"t":"disable"})");
    ASSERT_EQ(sim.sent.size(), from + 1);
    EXPECT_EQ(mouseFrom(sim.sent[from]).flags, 0x0004u);
}

TEST_F(Dispatch, TextTypesCharactersStartingInTheFirst256Bytes) {
    auto typed = [&](const std::string& text) {
        sim.sent.clear();
        std::string cmd = R"({"t":"text","s":")" + text + R"("})";
        run(cmd.c_str());
        std::u16string units;
        for (const auto& r : sim.sent) {
            const keyInput k = keyFrom(r);
            if (k.flags == 4) units += static_cast<char16_t>(k.scan);
            if (k.vk == 13 && k.flags == 0) units += u'\n';
        }
        return units;
    };
    EXPECT_EQ(typed(std::string(300, 'a')), std::u16string(256, u'a'));
    // A two-byte character starting at offset 255 is typed whole; one at 256 is not.
    EXPECT_EQ(typed(std::string(255, 'a') + "\xc3\xbc" + "b"), std::u16string(255, u'a') + u"\u00fc");
    EXPECT_EQ(typed("a\\nb"), u"a\nb");
    EXPECT_EQ(typed("\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(typed("x\xffy"), u"x\uFFFDy");
}

TEST_F(Dispatch, MovesRecordThePixelTheyReach) {
    struct row {
        double x, y;
        std::int64_t px, py;
    };
    const row rows[] = {{0.5, 0.5, 959, 539}, {2, -1, 1919, 0}, {1, 1, 1919, 1079}, {0, 0, 0, 0}};
    for (const row& r : rows) {
        noteMove(s, r.x, r.y);
        EXPECT_EQ(s.recent.back().x, r.px);
        EXPECT_EQ(s.recent.back().y, r.py);
    }
}

TEST_F(Dispatch, RecentMovesArePrunedOnlyWhenANewOneIsNoted) {
    noteMove(s, 0.1, 0.1);
    hc.advance(499ms);
    noteMove(s, 0.2, 0.2);
    EXPECT_EQ(s.recent.size(), 2u);
    hc.advance(1ms);
    noteMove(s, 0.3, 0.3);
    ASSERT_EQ(s.recent.size(), 2u);
    EXPECT_EQ(s.recent.front().x, 383);
}

TEST_F(Dispatch, WindowCommands) {
    sim.wins = {{5, u"Off", true, 0, 0, false, {3000, 0, 3500, 400}}};
    run(R"({"t":"gather"})");
    auto msgs = received();
    ASSERT_EQ(msgs.size(), 2u);
    // The list is taken after the windows were moved.
    EXPECT_EQ(sim.wins[0].r.left, 0);
    EXPECT_EQ(msgs[1], "{\"list\":[{\"h\":5,\"title\":\"Off\",\"min\":false}],\"t\":\"wins\"}\n");

    sim.wins.clear();
    hc.advance(1s);
    run(R"({"t":"wins"})");
    EXPECT_EQ(received().back(), "{\"list\":null,\"t\":\"wins\"}\n");

    sim.calls.clear();
    run(R"({"t":"focus"})");
    ASSERT_FALSE(sim.calls.empty());
    EXPECT_NE(sim.calls.back().find("SetForegroundWindow 0"), std::string::npos);
}

TEST_F(Dispatch, SasReportsALoadFailure) {
    sim.sasLoadError = "The specified module could not be found.";
    run(R"({"t":"sas"})");
    EXPECT_EQ(received().back(),
              "{\"m\":\"Failed to load sas.dll: The specified module could not be found.\",\"t\":\"err\"}\n");
    sim.sasLoadError.reset();
    hc.advance(1s);
    run(R"({"t":"sas"})");
    EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"act\"}\n"});
}

TEST_F(Dispatch, ExtremeValuesAreHandled) {
    run(R"({"t":"wheel","dx":-9223372036854775808,"dy":9223372036854775807})");
    run(R"({"t":"btn","x":-1e308,"y":1e308,"b":-9223372036854775808,"down":true})");
    run(R"({"t":"focus","h":18446744073709551615})");
    EXPECT_EQ(s.buttons.size(), 0u);
}

}  // namespace
}  // namespace tandrel::testing
