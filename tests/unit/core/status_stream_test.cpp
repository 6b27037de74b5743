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

// Since when, as the page is told it: the service page's connection and control each
// counted from the first published name that had them, through pauses and blocks, and
// forgotten when they end.
TEST_F(StatusStream, SinceWhenFollowsThePublishedNames) {
    struct step {
        steady::duration wait;  // before the name is published
        const char* name;
        const char* since;      // the event then
    };
    const step steps[] = {
        {0s, "idle", "{}"},
        {2s, "linked", "{\"linked\":0}"},
        {5s, "control", "{\"control\":0,\"linked\":5000}"},
        {1500ms, "paused", "{\"control\":1500,\"linked\":6500}"},
        {3s, "control", "{\"control\":4500,\"linked\":9500}"},
        {1s, "blocked\nsecure", "{\"control\":5500,\"linked\":10500}"},
        {1s, "blocked\nlocked", "{\"control\":6500,\"linked\":11500}"},
        {1s, "linked", "{\"linked\":12500}"},  // Stop: control ends, the connection stays
        {1s, "control", "{\"control\":0,\"linked\":13500}"},
        {1s, "idle", "{}"},  // the service page went away
        {1s, "control", "{\"control\":0,\"linked\":0}"},  // a name the stream can skip to
    };
    for (const step& st : steps) {
        hc.advance(st.wait);
        publish(s, st.name);
        EXPECT_EQ(sinceEventText(s), std::string("event: since\ndata: ") + st.since + "\n\n") << st.name;
    }
    // The ages grow with the clock until the next change.
    hc.advance(61s);
    EXPECT_EQ(sinceEventText(s), "event: since\ndata: {\"control\":61000,\"linked\":61000}\n\n");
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
