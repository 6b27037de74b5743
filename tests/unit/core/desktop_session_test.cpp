// What the core tells a desktop that keeps an input session only while someone controls
// (controlChanged), and what such a desktop has the core tell the helper (noticeAfter).
#include "core/dispatch.h"
#include "core/watch.h"

#include <utility>

#include "fixture.h"

namespace tandrel::testing {
namespace {

struct DesktopSession : coreFixture {
    // Every call of controlChanged, with the number of records sent before it.
    std::vector<std::pair<bool, std::size_t>> changes;
    std::vector<std::string> asked;
    std::optional<std::string> notice;

    void SetUp() override {
        d.controlChanged = [this](bool on) { changes.emplace_back(on, sim.sent.size()); };
        d.noticeAfter = [this](std::string_view command) {
            asked.emplace_back(command);
            return std::exchange(notice, std::nullopt);
        };
        connect();
        changes.clear();
    }
};

TEST_F(DesktopSession, ControlOnAndOffAreToldAfterTheReleases) {
    run(R"({"t":"enable"})");
    run(R"({"t":"key","code":"ShiftLeft","down":true})");
    run(R"({"t":"btn","x":0.5,"y":0.5,"b":0,"down":true})");
    const std::size_t beforeOff = sim.sent.size();
    run(R"({"t":"disable"})");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (std::pair<bool, std::size_t>{true, 0}));
    // Off comes after the key and the button were released.
    EXPECT_FALSE(changes[1].first);
    EXPECT_EQ(changes[1].second, beforeOff + 2);
}

TEST_F(DesktopSession, ThePauseKeyEndsTheSessionToo) {
    run(R"({"t":"enable"})");
    run(R"({"t":"key","code":"KeyA","down":true})");
    sim.pauseDown = true;  // the local user holds Pause
    watchTick(s);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes.back().first);
    EXPECT_GT(changes.back().second, changes.front().second) << "after the release of KeyA";
    EXPECT_EQ(received().back(), "{\"t\":\"kill\"}\n");
}

TEST_F(DesktopSession, TheDesktopsNoticeIsSentOnceAfterItsCommandAndBeforeTheList) {
    run(R"({"t":"enable"})");
    received();
    notice = "The window list is not available on this desktop.";
    hc.advance(1s);
    run(R"({"t":"wins"})");
    EXPECT_EQ(received(), (std::vector<std::string>{
                              "{\"t\":\"act\"}\n",
                              "{\"m\":\"The window list is not available on this desktop.\",\"t\":\"err\"}\n",
                              "{\"list\":null,\"t\":\"wins\"}\n"}));
    run(R"({"t":"text","s":"ab"})");
    EXPECT_EQ(asked, (std::vector<std::string>{"wins", "text"}));
    EXPECT_TRUE(received().empty());
}

TEST_F(DesktopSession, NothingIsAskedWhileControlIsOff) {
    run(R"({"t":"text","s":"ab"})");
    run(R"({"t":"wins"})");
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace tandrel::testing
