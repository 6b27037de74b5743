#include "core/status_stream.h"

#include <deque>

#include "fixture.h"

namespace tandrel::testing {
namespace {

// A queue with room for 4, like the endpoint's.
struct boundedQueue {
    std::deque<std::string> names;
    subscriber sub{[this](const std::string& n) {
        if (names.size() == 4) return false;
        names.push_back(n);
        return true;
    }};
};

using StatusStream = coreFixture;

TEST_F(StatusStream, ANewStreamGetsTheCurrentNameFirst) {
    publish(s, "control");
    boundedQueue q;
    subscribe(s, q.sub);
    EXPECT_EQ(q.names, std::deque<std::string>{"control"});
}

TEST_F(StatusStream, AFullQueueMissesNamesForThatStreamOnly) {
    boundedQueue slow, fast;
    subscribe(s, slow.sub);
    subscribe(s, fast.sub);
    const char* names[] = {"linked", "control", "paused", "control", "linked"};
    for (const char* n : names) {
        publish(s, n);
        fast.names.pop_front();
    }
    EXPECT_EQ(slow.names, (std::deque<std::string>{"idle", "linked", "control", "paused"}));
    EXPECT_EQ(fast.names, std::deque<std::string>{"linked"});
    slow.names.pop_front();
    publish(s, "idle");
    EXPECT_EQ(slow.names.back(), "idle");
    EXPECT_EQ(s.state, "idle");
    unsubscribe(s, slow.sub);
    unsubscribe(s, fast.sub);
    EXPECT_TRUE(s.subs.empty());
}

TEST(StatusEvent, EveryLineOfTheTextGetsItsOwnDataField) {
    struct row {
        const char* text;
        const char* event;
    };
    const row rows[] = {
        {"control", "data: control\n\n"},
        {"blocked\nsecure", "data: blocked\ndata: secure\n\n"},
        {"blocked\nadmin", "data: blocked\ndata: admin\n\n"},
        {"", "data: \n\n"},
        // A line feed at either end still cannot end the event early or start a field.
        {"\n", "data: \ndata: \n\n"},
        {"a\n\nb", "data: a\ndata: \ndata: b\n\n"},
    };
    for (const row& r : rows) EXPECT_EQ(eventText(r.text), r.event) << r.text;
}

TEST_F(StatusStream, IdleExitFifteenSecondsAfterTheLastStream) {
    idleWatch idle{hc.t};
    hc.advance(15s);
    EXPECT_FALSE(idle.due(s));  // exactly 15 s is not more than 15 s
    hc.advance(1s);
    EXPECT_TRUE(idle.due(s));

    idleWatch kept{hc.t};
    boundedQueue page;
    subscribe(s, page.sub);
    hc.advance(60s);
    EXPECT_FALSE(kept.due(s));  // a page is open: the clock restarts
    // The page closes 900 ms after that check; the 15 s count from the close.
    hc.advance(900ms);
    unsubscribe(s, page.sub);
    hc.advance(100ms);
    EXPECT_FALSE(kept.due(s));
    hc.advance(14900ms);
    EXPECT_FALSE(kept.due(s));  // 15 s after the close, 15.9 s after the last check
    hc.advance(1s);
    EXPECT_TRUE(kept.due(s));
}

}  // namespace
}  // namespace tandrel::testing
