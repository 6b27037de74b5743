// What one client can hold of the agent is bounded: a request that does not arrive in time
// gives its connection up, a stream whose reader takes nothing is dropped, and beyond the
// cap the oldest idle connection makes room, never the page's channel or its last request.
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/unit/endpoint/agent_harness.h"

namespace tandrel::inproc {
namespace {

using namespace std::chrono_literals;

class Bounded : public agentTest {
protected:
    // A connection that sent these bytes; ended is set once the agent closed it.
    struct held {
        std::shared_ptr<tcp::socket> sock;
        std::shared_ptr<bool> ended = std::make_shared<bool>(false);
        std::shared_ptr<std::string> got = std::make_shared<std::string>();
    };

    held hold(std::string bytes) {
        held h{std::make_shared<tcp::socket>(ioc)};
        await(connectAndSend(h.sock, bytes));
        watch(h);
        return h;
    }

    net::awaitable<void> connectAndSend(std::shared_ptr<tcp::socket> s, std::string bytes) {
        co_await s->async_connect(at(), net::use_awaitable);
        if (!bytes.empty()) co_await net::async_write(*s, net::buffer(bytes), net::use_awaitable);
    }

    void watch(const held& h) {
        net::co_spawn(ioc, [h]() -> net::awaitable<void> {
            char buf[4096];
            for (;;) {
                auto [ec, n] = co_await h.sock->async_read_some(net::buffer(buf), awaitTuple);
                if (ec) break;
                h.got->append(buf, n);
            }
            *h.ended = true;
        }, net::detached);
    }
};

TEST_F(Bounded, ARequestThatDoesNotArriveInTimeLosesItsConnection) {
    a.limits.requestWait = 300ms;
    struct slow {
        const char* name;
        std::string bytes;
    };
    const std::vector<slow> cases = {
        {"nothing sent", ""},
        {"half a header", "GET / HTTP/1.1\r\nHost: 127.0."},
        {"a header without its body", "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nContent-Length: 10\r\n\r\nab"},
        {"an idle connection after an answer", "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n\r\n"},
    };
    std::vector<held> conns;
    const auto from = steady::now();
    for (const slow& c : cases) conns.push_back(hold(c.bytes));
    // Page and channel opened now stay open past the wait: they are not waiting for a request.
    wsPtr page = connect(build::serviceOrigin);
    ssePtr stream = openEvents();
    ASSERT_TRUE(runUntil([&] {
        for (const held& h : conns)
            if (!*h.ended) return false;
        return true;
    }, 3s)) << "a slow connection was kept";
    EXPECT_GE(steady::now() - from, 250ms) << "closed before the wait was over";
    EXPECT_EQ(conns[3].got->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "the complete request was not answered";
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*conns[i].got, "") << cases[i].name;

    runFor(700ms);
    controlOn(page);  // throws if the channel was closed
    publish(s, "later");
    EXPECT_TRUE(readEvents(stream, "later")) << "the status stream was closed";
}

TEST_F(Bounded, BeyondTheCapTheOldestIdleConnectionMakesRoom) {
    a.limits.connections = 6;
    wsPtr page = connect(build::serviceOrigin);
    ssePtr stream = openEvents();  // the page's request, the last so far
    std::vector<held> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(hold(""));
        // The agent has taken each in before the next comes.
        ASSERT_TRUE(runUntil([&] { return a.conns.open.size() >= std::min<std::size_t>(3 + i, 6); }));
    }
    ASSERT_TRUE(runUntil([&] { return a.conns.live() <= 6; }));

    // The new request is answered at once.
    const response res = fetch(pageGet("/app.css"), 2000ms);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_FALSE(res.body().empty());
    // The oldest idle ones went first; the latest are still open.
    EXPECT_TRUE(runUntil([&] { return *idle.front().ended; }, 2s));
    runFor(100ms);
    EXPECT_FALSE(*idle.back().ended);
    for (const held& h : idle) EXPECT_EQ(*h.got, "");
    // Neither the control channel nor the page's stream was dropped.
    controlOn(page);  // throws if the channel was dropped
    publish(s, "after");
    EXPECT_TRUE(readEvents(stream, "after"));
    EXPECT_LE(a.conns.live(), 6u);
}

TEST_F(Bounded, AStreamWhoseReaderTakesNothingIsDropped) {
#ifdef _WIN32
    // Under Wine the stream's time running out never ends a write to a reader that takes
    // nothing: with twelve names of 4 MiB published one after the other the stalled
    // stream was still subscribed after each. The case is shown by the Linux build.
    GTEST_SKIP() << "Wine does not end a write held by a reader that takes nothing";
#endif
    a.limits.eventWait = 300ms;
    ssePtr fast = openEvents();
    ssePtr stalled = openEvents(4 * 1024);
    ASSERT_TRUE(readEvents(fast, "idle"));
    ASSERT_TRUE(readEvents(stalled, "idle"));
    ASSERT_EQ(s.subs.size(), 2u);
    // Names bigger than the sockets' buffers: a reader that stops holds the write. How much
    // the system buffers differs (Wine's sockets take more than Linux's), so names go out
    // until the stalled stream's write has waited its time.
    const std::string big(std::size_t{4} << 20, 'x');
    bool dropped = false;
    for (int round = 0; round < 12 && !dropped; ++round) {
        const std::string name = big + std::to_string(round);
        publish(s, name);
        ASSERT_TRUE(readEvents(fast, name, 10s));
        dropped = runUntil([&] { return s.subs.size() == 1; }, 1s);
    }
    EXPECT_TRUE(dropped) << "the stalled stream was kept";
    publish(s, "next");
    EXPECT_TRUE(readEvents(fast, "next"));
    // The stalled client finds its connection ended once it reads again.
    EXPECT_FALSE(readEvents(stalled, [] { return false; }, 10s));
}

}  // namespace
}  // namespace tandrel::inproc
