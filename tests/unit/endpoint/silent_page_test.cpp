// A service page that goes silent without closing (its network gone) is pinged, and its
// session ends when it answers nothing, releasing what it held; a live page, whose browser
// answers pings by itself, keeps its session through any quiet.
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/unit/endpoint/agent_harness.h"

namespace tandrel::inproc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t vkControlLeft = 162;  // VK_LCONTROL

class SilentPage : public agentTest {};

TEST_F(SilentPage, EndsOnlyTheSessionThatAnswersNothing) {
    a.limits.pageSilence = 150ms;
    struct pageCase {
        const char* name;
        bool answersPings;  // a read is pending, so the client's WebSocket answers pings
        bool ends;
    };
    const std::vector<pageCase> cases = {
        {"a page that answers pings", true, false},
        {"a page that answers nothing", false, true},
    };
    for (const pageCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        wsPtr c = connect(build::serviceOrigin);
        auto pings = std::make_shared<int>(0);
        c->ws.control_callback([pings](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) ++*pings;
        });
        controlOn(c);
        hc.advance(1s);
        send(c, R"({"t":"key","code":"ControlLeft","down":true})");
        ASSERT_TRUE(runUntil([&] { return s.held.size() == 1; }));
        const std::size_t mark = sim.sent.size();
        auto readEnded = std::make_shared<bool>(false);
        // Reads (and drops) whatever comes, as a browser does, for as long as the channel lasts.
        if (pc.answersPings)
            net::co_spawn(ioc, [c]() -> net::awaitable<void> {
                for (;;) {
                    auto [ec, n] = co_await c->ws.async_read(c->buf, awaitTuple);
                    if (ec) break;
                    c->buf.consume(c->buf.size());
                }
            }, [readEnded](std::exception_ptr) { *readEnded = true; });
        const auto silentFrom = steady::now();
        if (pc.ends) {
            ASSERT_TRUE(runUntil([&] { return s.conn == nullptr; }, 3s)) << "the session did not end";
            // Not before two silences have passed.
            EXPECT_GE(steady::now() - silentFrom, 280ms);
            EXPECT_TRUE(s.held.empty());
            EXPECT_TRUE(keyReleasedSince(mark, vkControlLeft)) << "Ctrl stays held";
            EXPECT_TRUE(waitState("idle"));
        } else {
            runFor(1000ms);
            EXPECT_NE(s.conn, nullptr) << "a live page lost its session";
            EXPECT_TRUE(s.enabled);
            EXPECT_EQ(s.held.size(), 1u);
            EXPECT_FALSE(*readEnded);
            EXPECT_GE(*pings, 2) << "the quiet page was not pinged";
            // Still carried out, and the page is told.
            hc.advance(1s);
            send(c, R"({"t":"key","code":"ControlLeft","down":false})");
            EXPECT_TRUE(runUntil([&] { return s.held.empty(); }));
        }
    }
}

}  // namespace
}  // namespace tandrel::inproc
