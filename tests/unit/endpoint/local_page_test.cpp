// The HTTP side over real sockets: the page's files and buttons only for the agent's own
// page, the status stream byte for byte, and the ways the agent ends.
#include <regex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/unit/endpoint/agent_harness.h"
#include "web/web_files.h"

namespace tandrel::inproc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t vkA = 65;
constexpr std::string_view pageOrigin = "http://127.0.0.1:47831";

// An embedded file as the agent serves it: the page with the simulated desktop's ways of
// taking over (both) filled in, the others as built.
std::string embedded(std::string_view path) {
    for (const webFile& f : webFiles()) {
        if (f.path != path) continue;
        std::string text(f.data);
        if (path == "web/index.html") {
            const std::size_t at = text.find("{{TAKE_OVER}}");
            if (at != std::string::npos) text.replace(at, 13, "mouse pause");
        }
        return text;
    }
    ADD_FAILURE() << "no embedded file " << path;
    return {};
}

template <typename Name>
std::string header(const response& res, Name name) {
    auto it = res.find(name);
    return it == res.end() ? std::string("<absent>") : std::string(it->value());
}

class LocalPage : public agentTest {
protected:
    // A service page with control on, holding the A key.
    wsPtr controllingPage() {
        wsPtr c = connect(build::serviceOrigin);
        controlOn(c);
        hc.advance(1s);  // the notice is due, whatever ran before
        send(c, R"({"t":"key","code":"KeyA","down":true})");
        if (next(c).text != "{\"t\":\"act\"}\n") throw std::runtime_error("no activity notice");
        if (!runUntil([&] { return s.held.size() == 1; }))
            throw std::runtime_error("the key was not pressed");
        return c;
    }

    // The next message the page receives is the reply to a fresh "wins": nothing else was
    // queued for it before.
    void expectNothingQueuedFor(const wsPtr& c) {
        hc.advance(1s);
        send(c, R"({"t":"wins"})");
        EXPECT_EQ(next(c).text, "{\"t\":\"act\"}\n");
        EXPECT_EQ(next(c).text, "{\"list\":null,\"t\":\"wins\"}\n");
    }
};

TEST_F(LocalPage, ServesItsThreeFilesToItsOwnPage) {
    struct file {
        http::verb method;
        std::string target;
        std::optional<std::string> origin;
        unsigned status;
        std::string contentType;
        std::string source;    // embedded file of the body, for 200
        std::string location;  // for 301
    };
    const std::string html = "text/html; charset=utf-8";
    const std::vector<file> cases = {
        {http::verb::get, "/", std::nullopt, 200, html, "web/index.html", ""},
        {http::verb::get, "/", std::string(pageOrigin), 200, html, "web/index.html", ""},
        {http::verb::get, "/", std::string(""), 200, html, "web/index.html", ""},
        {http::verb::get, "/?from=launcher", std::nullopt, 200, html, "web/index.html", ""},
        {http::verb::post, "/", std::nullopt, 200, html, "web/index.html", ""},
        {http::verb::get, "/app.css", std::nullopt, 200, "text/css; charset=utf-8", "web/app.css", ""},
        {http::verb::get, "/logo.svg", std::string(pageOrigin), 200, "image/svg+xml", "web/logo.svg", ""},
        {http::verb::get, "/index.html", std::nullopt, 301, "", "", "./"},
        {http::verb::get, "/nope", std::nullopt, 404, "", "", ""},
        {http::verb::get, "/web/index.html", std::nullopt, 404, "", "", ""},
    };
    for (const file& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
        request req = pageGet(c.target, c.method);
        if (c.origin) req.set(http::field::origin, *c.origin);
        const response res = fetch(req);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.find(http::field::last_modified), res.end());
        if (c.status == 200) {
            EXPECT_EQ(header(res, http::field::content_type), c.contentType);
            EXPECT_EQ(res.body(), embedded(c.source));
            // No other site may frame the agent's page.
            EXPECT_EQ(header(res, http::field::x_frame_options), "DENY");
            EXPECT_EQ(header(res, "Content-Security-Policy"), "frame-ancestors 'none'");
        }
        if (c.status == 301) {
            EXPECT_EQ(header(res, http::field::location), c.location);
        }
    }
}

TEST_F(LocalPage, AnswersEveryoneElseWithAnEmpty200AndDoesNothing) {
    wsPtr page = controllingPage();
    const std::size_t mark = sim.sent.size();
    struct foreign {
        std::string what;
        std::optional<std::string> host;  // nothing: no Host header
        std::optional<std::string> origin;
    };
    const std::vector<foreign> senders = {
        {"the service page", std::string(agentHost), std::string(build::serviceOrigin)},
        {"a local web page", std::string(agentHost), std::string("http://127.0.0.1:8787")},
        {"the agent's port named localhost", std::string(agentHost), std::string("http://localhost:47831")},
        {"the agent's origin with a slash", std::string(agentHost), std::string("http://127.0.0.1:47831/")},
        {"an opaque origin", std::string(agentHost), std::string("null")},
        {"Host localhost", std::string("localhost:47831"), std::nullopt},
        {"Host without port", std::string("127.0.0.1"), std::nullopt},
        {"no Host", std::nullopt, std::nullopt},
    };
    const std::vector<std::pair<http::verb, std::string>> targets = {
        {http::verb::get, "/"},      {http::verb::get, "/app.css"},
        {http::verb::get, "/nope"},  {http::verb::get, "/index.html"},
        {http::verb::get, "/events"}, {http::verb::post, "/stop"},
        {http::verb::post, "/quit"},
    };
    auto check = [&](const std::string& what, const request& req) {
        SCOPED_TRACE(what);
        const response res = fetch(req);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), "");
        EXPECT_EQ(header(res, http::field::content_type), "<absent>");
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.held.size(), 1u);
        EXPECT_TRUE(s.subs.empty()) << "a status stream was opened";
    };
    for (const foreign& f : senders) {
        for (const auto& [method, target] : targets) {
            request req{method, target, 11};
            if (f.host) req.set(http::field::host, *f.host);
            if (f.origin) req.set(http::field::origin, *f.origin);
            check(f.what + ": " + std::string(http::to_string(method)) + " " + target, req);
        }
    }
    // The buttons' endpoints take only POST, spelled exactly so.
    for (const std::string& target : {std::string("/stop"), std::string("/quit")}) {
        check("GET " + target, pageGet(target));
        check("PUT " + target, pageGet(target, http::verb::put));
        request lower = pageGet(target);
        lower.method_string("post");
        check("post " + target, lower);
    }

    EXPECT_EQ(sim.sent.size(), mark) << "input was released";
    runFor(500ms);  // "/quit" would have ended the agent by now
    EXPECT_TRUE(exits.empty());
    expectNothingQueuedFor(page);
}

TEST_F(LocalPage, StopTurnsControlOffAndTellsTheServicePage) {
    struct start {
        std::string what;
        std::function<void(const wsPtr&)> prepare;
        std::optional<std::string> origin;
    };
    const std::vector<start> cases = {
        {"while in control", [](const wsPtr&) {}, std::nullopt},
        {"from the page's own origin", [](const wsPtr&) {}, std::string(pageOrigin)},
        {"while the local user has taken over",
         [this](const wsPtr& c) {
             sim.cursor.x += 10;
             EXPECT_EQ(next(c).text, "{\"ms\":3000,\"t\":\"paused\"}\n");
             EXPECT_TRUE(waitState("paused"));
         },
         std::nullopt},
        {"while control is already off",
         [this](const wsPtr& c) {
             send(c, R"({"t":"disable"})");
             EXPECT_TRUE(waitState("linked"));
         },
         std::nullopt},
    };
    for (const start& c : cases) {
        SCOPED_TRACE(c.what);
        wsPtr page = controllingPage();
        const std::size_t mark = sim.sent.size();
        c.prepare(page);
        request req = pageGet("/stop", http::verb::post);
        if (c.origin) req.set(http::field::origin, *c.origin);
        const response res = fetch(req);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), "");
        EXPECT_FALSE(s.enabled);
        EXPECT_TRUE(s.held.empty());
        const wsRead kill = next(page);
        EXPECT_EQ(kill.text, "{\"t\":\"kill\"}\n");
        EXPECT_TRUE(waitState("linked"));
        EXPECT_NE(s.conn, nullptr);
        EXPECT_TRUE(keyReleasedSince(mark, vkA));
        // Reset the pause for the next case.
        hc.advance(5s);
    }
}

TEST_F(LocalPage, StopWithNoControlChannelIsAnsweredAndChangesNothing) {
    const response res = fetch(pageGet("/stop", http::verb::post));
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(s.conn, nullptr);
    EXPECT_TRUE(waitState("idle"));
    // The agent goes on serving.
    wsPtr c = connect();
    EXPECT_TRUE(waitState("linked"));
}

TEST_F(LocalPage, OneConnectionCarriesRequestAfterRequest) {
    httpPtr h = openHttp();
    request foreign = pageGet("/");
    foreign.set(http::field::origin, build::serviceOrigin);
    struct step {
        request req;
        unsigned status;
        std::string body;
    };
    const std::vector<step> steps = {
        {pageGet("/"), 200, embedded("web/index.html")},
        {foreign, 200, ""},
        {pageGet("/app.css"), 200, embedded("web/app.css")},
        {pageGet("/stop", http::verb::post), 200, ""},
        {pageGet("/nope"), 404, ""},
        {pageGet("/logo.svg"), 200, embedded("web/logo.svg")},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + std::string(steps[i].req.target()));
        const response res = roundTrip(h, steps[i].req);
        EXPECT_EQ(res.result_int(), steps[i].status);
        if (steps[i].status == 200) {
            EXPECT_EQ(res.body(), steps[i].body);
        }
        EXPECT_TRUE(res.keep_alive());
    }
    // A client that asks for the end gets it after the answer.
    request last = pageGet("/app.css");
    last.keep_alive(false);
    const response res = roundTrip(h, last);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_FALSE(res.keep_alive());
    const std::size_t got = await([](httpPtr c) -> net::awaitable<std::size_t> {
        char byte;
        auto [ec, n] = co_await c->stream.async_read_some(net::buffer(&byte, 1), awaitTuple);
        co_return ec == net::error::eof ? 0 : n + 1;
    }(h));
    EXPECT_EQ(got, 0u) << "the connection stayed open";
}

TEST_F(LocalPage, QuitAnswersAtOnceReleasesInputAndEndsTheAgent200msLater) {
    wsPtr page = controllingPage();
    send(page, R"({"t":"btn","x":0.5,"y":0.5,"b":2,"down":true})");
    ASSERT_TRUE(runUntil([&] { return s.buttons.size() == 1; }));
    const std::size_t mark = sim.sent.size();
    // Anything the agent sends the service page from here on would land here.
    auto heard = std::make_shared<std::optional<wsRead>>();
    net::co_spawn(ioc, readAsync(page), [heard](std::exception_ptr, wsRead r) { *heard = r; });

    const auto asked = steady::now();
    const response res = fetch(pageGet("/quit", http::verb::post));
    const auto answered = steady::now();
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), "");
    EXPECT_TRUE(exits.empty()) << "ended before answering";
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.held.empty());
    EXPECT_TRUE(s.buttons.empty());
    EXPECT_TRUE(keyReleasedSince(mark, vkA));
    EXPECT_TRUE(mouseFlagSince(mark, mouseFlag::rightUp));

    ASSERT_TRUE(runUntil([&] { return !exits.empty(); }, 3000ms));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_GE(exitedAt, answered);
    EXPECT_GE(exitedAt - asked, 200ms);
    EXPECT_LT(exitedAt - asked, 1000ms);
    EXPECT_FALSE(heard->has_value()) << "the service page was sent: " << (*heard)->text;
}

class StatusStream : public agentTest {};

TEST_F(StatusStream, SendsTheCurrentNameFirstThenEachChangeAsBareDataEvents) {
    ssePtr e = openEvents();
    const auto& head = e->header.get();
    EXPECT_EQ(head.result_int(), 200u);
    EXPECT_EQ(head[http::field::content_type], "text/event-stream");
    EXPECT_TRUE(head.chunked());
    EXPECT_EQ(head.find(http::field::content_length), head.end());
    for (const auto& f : head) {
        const std::string name(f.name_string());
        EXPECT_TRUE(name == "Content-Type" || name == "Transfer-Encoding" || name == "Date")
            << "unexpected header " << name << ": " << f.value();
    }

    ASSERT_TRUE(readEvents(e, "idle"));
    EXPECT_EQ(e->body, "data: idle\n\n");
    wsPtr c = connect();
    ASSERT_TRUE(readEvents(e, "linked"));
    EXPECT_EQ(e->body, "data: idle\n\ndata: linked\n\n");
    controlOn(c);
    ASSERT_TRUE(readEvents(e, "control"));
    sim.cursor.y += 20;  // the local user takes over
    ASSERT_TRUE(readEvents(e, "paused"));
    EXPECT_EQ(e->body, "data: idle\n\ndata: linked\n\ndata: control\n\ndata: paused\n\n");
    EXPECT_FALSE(e->badChunk);
    EXPECT_FALSE(e->lastChunk);
    EXPECT_EQ(e->raw, "") << "bytes outside the chunk framing";
}

// The page's own stream ("/events?since") carries, before each state event, a named event
// with since when; a plain stream opened beside it gets exactly the bare names.
TEST_F(StatusStream, ThePagesOwnStreamAlsoSaysSinceWhen) {
    ssePtr plain = openEvents();
    ssePtr page = await(openEventsAsync(pageGet("/events?since"), 0));
    ASSERT_TRUE(readEvents(page, "idle"));
    wsPtr c = connect();
    ASSERT_TRUE(readEvents(page, "linked"));
    controlOn(c);
    ASSERT_TRUE(readEvents(page, "control"));
    ASSERT_TRUE(readEvents(plain, "control"));
    EXPECT_EQ(plain->body, "data: idle\n\ndata: linked\n\ndata: control\n\n");

    const std::vector<std::string> want = {"?", "idle", "?", "linked", "?", "control"};
    EXPECT_EQ(page->names(), want);
    ASSERT_EQ(page->events.size(), want.size());
    const std::regex none("event: since\ndata: \\{\\}\n\n");
    const std::regex linked("event: since\ndata: \\{\"linked\":[0-9]+\\}\n\n");
    const std::regex both("event: since\ndata: \\{\"control\":[0-9]+,\"linked\":[0-9]+\\}\n\n");
    EXPECT_TRUE(std::regex_match(page->events[0], none)) << page->events[0];
    EXPECT_TRUE(std::regex_match(page->events[2], linked)) << page->events[2];
    EXPECT_TRUE(std::regex_match(page->events[4], both)) << page->events[4];
    // Ages by the agent's clock: the test took well under a minute, control came after the link.
    std::smatch m;
    const std::regex ages("\"control\":([0-9]+),\"linked\":([0-9]+)");
    ASSERT_TRUE(std::regex_search(page->events[4], m, ages));
    EXPECT_LE(std::stoll(m[1]), std::stoll(m[2]));
    EXPECT_LT(std::stoll(m[2]), 60000);
}

TEST_F(StatusStream, AStreamOpenedLaterStartsWithTheNamePublishedLast) {
    wsPtr c = connect();
    controlOn(c);
    ssePtr e = openEvents();
    ASSERT_TRUE(readEvents(e, [&] { return !e->events.empty(); }));
    EXPECT_EQ(e->body, "data: control\n\n");
}

TEST_F(StatusStream, EveryOpenStreamGetsEveryChangeAndAClosedOneIsForgotten) {
    ssePtr one = openEvents();
    ssePtr two = openEvents();
    ASSERT_TRUE(readEvents(one, "idle"));
    ASSERT_TRUE(readEvents(two, "idle"));
    EXPECT_EQ(s.subs.size(), 2u);
    wsPtr c = connect();
    for (const ssePtr& e : {one, two}) ASSERT_TRUE(readEvents(e, "linked"));
    controlOn(c);
    for (const ssePtr& e : {one, two}) ASSERT_TRUE(readEvents(e, "control"));

    one->sock.close();
    EXPECT_TRUE(runUntil([&] { return s.subs.size() == 1; })) << "the closed stream stayed subscribed";
    send(c, R"({"t":"disable"})");
    ASSERT_TRUE(readEvents(two, [&] { return two->events.size() == 4; }));
    EXPECT_EQ(two->names(), (std::vector<std::string>{"idle", "linked", "control", "linked"}));
    two->sock.close();
    EXPECT_TRUE(runUntil([&] { return s.subs.empty(); }));
}

TEST_F(StatusStream, AStalledReaderMissesNamesWhileAnotherGetsEveryOne) {
    ssePtr fast = openEvents();
    ssePtr slow = openEvents(16 * 1024);
    ASSERT_TRUE(readEvents(fast, "idle"));
    ASSERT_TRUE(readEvents(slow, "idle"));

    // Names far bigger than a socket's buffers, so that a client that stops reading soon
    // holds up the agent's writes to it. The watcher republishes the real state name after
    // each of them; those are left out of the comparison.
    constexpr int count = 24;
    auto bigName = [](int k) {
        return std::string("n") + char('0' + k / 10) + char('0' + k % 10) + "-" +
               std::string(std::size_t{1} << 20, static_cast<char>('a' + k % 26));
    };
    auto bigIndices = [&](const ssePtr& e) {
        std::vector<int> out;
        for (const std::string& ev : e->events) {
            if (ev.compare(0, 7, "data: n") != 0) continue;
            const int k = (ev[7] - '0') * 10 + (ev[8] - '0');
            out.push_back(ev == "data: " + bigName(k) + "\n\n" ? k : -1);
        }
        return out;
    };
    auto bigCount = [](const ssePtr& e) {
        int n = 0;
        for (const std::string& ev : e->events) n += ev.compare(0, 7, "data: n") == 0;
        return n;
    };
    for (int k = 0; k < count; ++k) {
        publish(s, bigName(k));
        ASSERT_TRUE(readEvents(fast, [&] { return bigCount(fast) > k; }, 20s)) << "name " << k;
    }

    // The stalled client reads again; the first name published after its queue has room
    // again reaches it.
    auto caughtUp = std::make_shared<bool>(false);
    net::co_spawn(ioc, readEventsAsync(slow, [slow] { return slow->has("tail"); }),
                  [caughtUp](std::exception_ptr, bool ok) { *caughtUp = ok; });
    for (int i = 0; i < 100 && !*caughtUp; ++i) {
        publish(s, "tail");
        runUntil([&] { return *caughtUp; }, 100ms);
    }
    EXPECT_TRUE(*caughtUp) << "the stalled stream never caught up";

    std::vector<int> all;
    for (int k = 0; k < count; ++k) all.push_back(k);
    EXPECT_EQ(bigIndices(fast), all);
    const std::vector<int> got = bigIndices(slow);
    EXPECT_LT(got.size(), all.size()) << "the stalled stream missed nothing";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 0);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i], got[i - 1]) << "out of order or damaged";
    EXPECT_FALSE(slow->badChunk);
}

TEST_F(StatusStream, TheAgentEndsOnceNoStreamHasBeenOpenForMoreThan15Seconds) {
    ssePtr e = openEvents();
    ASSERT_TRUE(readEvents(e, "idle"));
    hc.advance(60s);
    runFor(1500ms);  // at least one idle check sees the open stream
    EXPECT_TRUE(exits.empty()) << "ended with a status page open";

    e->sock.close();
    ASSERT_TRUE(runUntil([&] { return s.subs.empty(); }));
    hc.advance(15s + 1ms);
    ASSERT_TRUE(runUntil([&] { return !exits.empty(); }, 3000ms));
    EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace tandrel::inproc
