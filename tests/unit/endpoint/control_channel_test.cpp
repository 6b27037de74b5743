// The control channel over real sockets: who is admitted, the greeting, one current page
// at a time, and how a session ends.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/unit/endpoint/agent_harness.h"

namespace tandrel::inproc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t vkA = 65;
const std::string keyADown = R"({"t":"key","code":"KeyA","down":true})";
const std::string leftDown = R"({"t":"btn","x":0.5,"y":0.5,"b":0,"down":true})";

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

class ControlChannel : public agentTest {
protected:
    // A page with control on, holding the A key and the left button.
    wsPtr pageHoldingInput() {
        wsPtr c = connect();
        controlOn(c);
        hc.advance(1s);
        send(c, keyADown);  // the first command: it earns the activity notice
        if (next(c).text != "{\"t\":\"act\"}\n") throw std::runtime_error("no activity notice");
        send(c, leftDown);
        if (!runUntil([&] { return s.held.size() == 1 && s.buttons.size() == 1; }))
            throw std::runtime_error("the key and the button were not pressed");
        return c;
    }

    // Reads until the agent drops the connection; the messages read before are returned.
    std::vector<std::string> readUntilDropped(const wsPtr& c, beast::error_code& ec) {
        std::vector<std::string> got;
        for (int i = 0; i < 16; ++i) {
            wsRead r = next(c);
            if (r.ec) {
                ec = r.ec;
                return got;
            }
            got.push_back(r.text);
        }
        throw std::runtime_error("the connection was not dropped");
    }
};

TEST_F(ControlChannel, GreetsAnAdmittedPageWithExactlyHelloAndLinksIt) {
    recordStates();
    wsPtr c = await(openControlAsync("/", std::string(localOrigin)));
    const wsRead hello = next(c);
    ASSERT_FALSE(hello.ec) << hello.ec.message();
    EXPECT_EQ(hello.text, "{\"t\":\"hello\"}\n");
    EXPECT_FALSE(hello.binary);
    EXPECT_TRUE(waitState("linked"));
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(published, (std::vector<std::string>{"idle", "linked"}));
}

TEST_F(ControlChannel, AdmitsTheServiceOriginAndTheTwoLocalOnes) {
    for (const std::string& origin :
         {std::string(build::serviceOrigin), std::string("http://127.0.0.1:8787"),
          std::string("http://localhost:8787")}) {
        SCOPED_TRACE(origin);
        wsPtr c = connect(origin);  // fails unless greeted
        EXPECT_TRUE(waitState("linked"));
        beast::get_lowest_layer(c->ws).socket().close();
        EXPECT_TRUE(waitState("idle"));
    }
}

TEST_F(ControlChannel, RefusesEveryOtherOriginWithForbiddenAndLeavesTheCurrentPageAlone) {
    wsPtr current = pageHoldingInput();
    const auto channelBefore = s.conn;
    const std::size_t mark = sim.sent.size();

    const std::string service = build::serviceOrigin;
    // Each case lists the Origin header lines sent, in order; none at all is the first case.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"HTTP://127.0.0.1:8787"},
        {"http://LOCALHOST:8787"},
        {"http://127.0.0.1:8787/"},
        {"http://localhost:8787/"},
        {"http://127.0.0.1:8788"},
        {"https://127.0.0.1:8787"},
        {"http://127.0.0.1"},
        {"http://127.0.0.1:47831"},  // the agent's own page may not drive the pointer
        {"null"},
        {service + "/"},
        {upper(service)},
        {"http" + service.substr(5)},  // the service's host over plain http
        {service + ":443"},
        {"http://evil.example", "http://127.0.0.1:8787"},  // only the first value counts
    };
    for (const auto& origins : cases) {
        std::string shown;
        for (const auto& o : origins) shown += "[" + o + "]";
        SCOPED_TRACE("Origin " + (origins.empty() ? std::string("absent") : shown));
        request req = upgradeRequest("/", std::nullopt);
        for (const auto& o : origins) req.insert(http::field::origin, o);
        const response res = fetch(req);
        EXPECT_EQ(res.result_int(), 403u);
        EXPECT_EQ(res.body(), "Forbidden");
        EXPECT_EQ(s.conn, channelBefore);
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.held.size(), 1u);
    }
    EXPECT_EQ(sim.sent.size(), mark) << "a refused handshake released input";
    EXPECT_EQ(s.state, "control");
}

TEST_F(ControlChannel, TheFirstOriginValueDecidesAlsoForAdmission) {
    request req = upgradeRequest("/", std::nullopt);
    req.insert(http::field::origin, "http://localhost:8787");
    req.insert(http::field::origin, "http://evil.example");
    const response res = fetch(req);
    EXPECT_EQ(res.result_int(), 101u);
}

TEST_F(ControlChannel, ABrowsersPageFromADevelopmentOriginCountsOnlyWhileTheAgentsUserServesPort8787) {
    if constexpr (!build::devOrigins) GTEST_SKIP() << "built without the development origins";
    const std::string agentUser = *sim.agentUser, otherUser = "S-1-5-21-1-1-1-1002";
    using header = std::pair<std::string, std::string>;
    const header site{"Sec-Fetch-Site", "cross-site"}, mode{"Sec-Fetch-Mode", "websocket"};
    // Chromium's WebSocket handshake names no Sec-Fetch-*, only its User-Agent.
    const header chromium{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                        "HeadlessChrome/156.0.0.0 Safari/537.36"};
    const header tool{"User-Agent", "curl/8.5.0"};
    const std::string service(build::serviceOrigin);
    const struct {
        std::string what;
        std::string origin;
        std::vector<header> browser;          // what a browser adds to its requests
        std::optional<std::string> listener;  // who listens on 8787; nothing: nobody does
        unsigned status;
    } cases[] = {
        {"the user's own page", "http://127.0.0.1:8787", {site, mode}, agentUser, 101},
        {"the user's own page on localhost", "http://localhost:8787", {site, mode}, agentUser, 101},
        {"another user's page", "http://127.0.0.1:8787", {site, mode}, otherUser, 403},
        {"another user's page on localhost", "http://localhost:8787", {site, mode}, otherUser, 403},
        {"a page whose server has closed", "http://127.0.0.1:8787", {site, mode}, std::nullopt, 403},
        {"a browser that names only the site", "http://127.0.0.1:8787", {site}, otherUser, 403},
        {"a browser that names only the mode", "http://localhost:8787", {mode}, otherUser, 403},
        {"Chromium's page of another user", "http://127.0.0.1:8787", {chromium}, otherUser, 403},
        {"Chromium's page of the user's", "http://localhost:8787", {chromium}, agentUser, 101},
        {"a program of the user's (no browser headers)", "http://127.0.0.1:8787", {}, otherUser, 101},
        {"a program of the user's that names itself", "http://127.0.0.1:8787", {tool}, otherUser, 101},
        {"the service's page, whoever serves 8787", service, {site, mode}, otherUser, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.listenerUsers[8787] = c.listener;
        request req = upgradeRequest("/", c.origin);
        for (const auto& [name, value] : c.browser) req.set(name, value);
        EXPECT_EQ(fetch(req).result_int(), c.status);
    }
}

TEST_F(ControlChannel, RefusesAMalformedHandshakeAndLeavesTheCurrentPageAlone) {
    wsPtr current = pageHoldingInput();
    const auto channelBefore = s.conn;
    struct malformed {
        std::string what;
        std::function<void(request&)> spoil;
        unsigned status;
    };
    const std::vector<malformed> cases = {
        {"POST", [](request& r) { r.method(http::verb::post); }, 405},
        {"PUT", [](request& r) { r.method(http::verb::put); }, 405},
        {"version 8", [](request& r) { r.set(http::field::sec_websocket_version, "8"); }, 400},
        {"no version", [](request& r) { r.erase(http::field::sec_websocket_version); }, 400},
        {"no key", [](request& r) { r.erase(http::field::sec_websocket_key); }, 400},
    };
    for (const malformed& c : cases) {
        SCOPED_TRACE(c.what);
        request req = upgradeRequest("/", std::string(localOrigin));
        c.spoil(req);
        const response res = fetch(req);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(s.conn, channelBefore);
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.held.size(), 1u);
    }
}

TEST_F(ControlChannel, AnUpgradeOnAnyUnlistedPathOpensTheControlChannel) {
    for (const char* target :
         {"/", "/x", "/a/b/c", "/index.html", "/app.css", "/?q=1", "/control?token=abc",
          "/events/", "/stopped"}) {
        SCOPED_TRACE(target);
        wsPtr c = connect(localOrigin, target);  // fails unless greeted
        EXPECT_TRUE(waitState("linked"));
    }
}

TEST_F(ControlChannel, TheListedPathsKeepTheirOwnRoutesForAnUpgrade) {
    for (const std::string target : {"/events", "/stop", "/quit", "/events?x=1"}) {
        SCOPED_TRACE(target);
        const response res = fetch(upgradeRequest(target, std::string(build::serviceOrigin),
                                                  target == "/events" ? http::verb::get
                                                                      : http::verb::post));
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), "");
        EXPECT_EQ(s.conn, nullptr);
    }
    EXPECT_TRUE(exits.empty());
}

TEST_F(ControlChannel, ASecondPageReplacesTheFirstAtOnceWithControlOff) {
    recordStates();
    wsPtr first = pageHoldingInput();
    const std::size_t mark = sim.sent.size();

    wsPtr second = connect("http://localhost:8787");
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.held.empty());
    EXPECT_TRUE(s.buttons.empty());
    EXPECT_TRUE(keyReleasedSince(mark, vkA));
    EXPECT_TRUE(mouseFlagSince(mark, mouseFlag::leftUp));

    // Already closed: no close frame, no further message.
    const wsRead dropped = next(first, 1000ms);
    EXPECT_TRUE(dropped.ec) << "the first page still reads: " << dropped.text;
    EXPECT_NE(dropped.ec, websocket::error::closed) << "the agent sent a close frame";

    EXPECT_TRUE(waitState("linked"));
    // The end of the first session must not clear the second one.
    ASSERT_NE(s.conn, nullptr);
    controlOn(second);
    hc.advance(1s);
    send(second, R"({"t":"wins"})");
    EXPECT_EQ(next(second).text, "{\"t\":\"act\"}\n");
    EXPECT_EQ(next(second).text, "{\"list\":null,\"t\":\"wins\"}\n");
    // The watcher publishes what it sees on its ticks, so short-lived names may be skipped;
    // but the agent was never without a page.
    EXPECT_EQ(std::count(published.begin(), published.end(), "idle"), 1) << ::testing::PrintToString(published);
    EXPECT_EQ(published.back(), "control");
}

TEST_F(ControlChannel, EveryWayASessionEndsReleasesInputAndReturnsToIdle) {
    struct ending {
        std::string what;
        std::function<void(const wsPtr&)> act;
        bool agentDrops;  // the agent ends the connection (rather than the page)
    };
    auto message = [this](std::string text) {
        return [this, text](const wsPtr& c) { send(c, text); };
    };
    const std::vector<ending> cases = {
        {"a fraction in an integer field", message(R"({"t":"mv","b":1.5})"), true},
        {"an empty message", message(""), true},
        {"text that is not JSON", message("not json"), true},
        {"truncated JSON", message(R"({"t":"mv")"), true},
        {"JSON followed by more", message(R"({"t":"mv"} {})"), true},
        {"a top-level array", message(R"([{"t":"mv"}])"), true},
        {"a top-level string", message(R"("enable")"), true},
        {"a string where a boolean belongs", message(R"({"t":"key","code":"KeyA","down":"yes"})"), true},
        {"a negative window handle", message(R"({"t":"focus","h":-1})"), true},
        {"an exponent in an integer field", message(R"({"t":"wheel","dy":1e2})"), true},
        {"a number as the command name", message(R"({"t":5})"), true},
        {"an empty binary message",
         [this](const wsPtr& c) { send(c, "", true); }, true},
        {"the page closes the channel",
         [this](const wsPtr& c) {
             await(c->ws.async_close(websocket::close_code::normal, net::use_awaitable));
         },
         false},
        {"the network connection drops",
         [](const wsPtr& c) { beast::get_lowest_layer(c->ws).socket().close(); },
         false},
    };
    for (const ending& e : cases) {
        SCOPED_TRACE(e.what);
        wsPtr c = pageHoldingInput();
        const std::size_t mark = sim.sent.size();
        e.act(c);
        if (e.agentDrops) {
            beast::error_code ec;
            EXPECT_TRUE(readUntilDropped(c, ec).empty());
            EXPECT_NE(ec, websocket::error::closed) << "the agent sent a close frame";
        }
        EXPECT_TRUE(runUntil([&] { return s.conn == nullptr; }));
        EXPECT_FALSE(s.enabled);
        EXPECT_TRUE(s.held.empty());
        EXPECT_TRUE(s.buttons.empty());
        EXPECT_TRUE(keyReleasedSince(mark, vkA));
        EXPECT_TRUE(mouseFlagSince(mark, mouseFlag::leftUp));
        EXPECT_EQ(sim.unflushed, 0u) << "the releases were left in the desktop's buffer";
        EXPECT_TRUE(waitState("idle"));
    }
}

TEST_F(ControlChannel, NullAndBinaryMessagesAreReadAsCommands) {
    wsPtr c = connect();
    send(c, R"({"t":"enable"})", /*binary=*/true);
    EXPECT_TRUE(runUntil([&] { return s.enabled; }));
    // A top-level null is an all-zero message: a command the table lacks, so it only
    // earns the activity notice.
    send(c, "null");
    EXPECT_EQ(next(c).text, "{\"t\":\"act\"}\n");
    send(c, R"({"t":"wins"})", /*binary=*/true);
    const wsRead list = next(c);
    EXPECT_EQ(list.text, "{\"list\":null,\"t\":\"wins\"}\n");
    EXPECT_FALSE(list.binary) << "the agent answers in text messages";
    EXPECT_NE(s.conn, nullptr);
}

TEST_F(ControlChannel, CommandsArrivingTogetherAreCarriedOutInOrder) {
    wsPtr c = connect();
    controlOn(c);
    const std::size_t mark = sim.sent.size();
    sendRaw(c, clientFrame(R"({"t":"key","code":"KeyA","down":true})") +
                   clientFrame(R"({"t":"key","code":"KeyB","down":true})") +
                   clientFrame(R"({"t":"key","code":"KeyA","down":false})") +
                   clientFrame(R"({"t":"disable"})"));
    ASSERT_TRUE(runUntil([&] { return !s.enabled; }));
    std::vector<std::pair<int, bool>> seen;
    for (const keyInput& k : keysSentSince(mark)) seen.emplace_back(k.vk, (k.flags & keyFlag::up) != 0);
    // A down, B down, A up, then the release of the still-held B when control goes off.
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{65, false}, {66, false}, {65, true}, {66, true}}));
}

// A burst of commands goes into the desktop's buffer one by one and is handed on together:
// not after each command while more bytes wait, but before the pong of a ping among them,
// and once the burst is over. The burst is several times Beast's 4 KiB read.
TEST_F(ControlChannel, InputIsHandedOnPerBurstAndBeforeEveryPong) {
    wsPtr c = connect();
    controlOn(c);
    constexpr std::size_t moves = 300, pingAfter = 150;
    std::string burst;
    for (std::size_t i = 0; i < moves; ++i) {
        if (i == pingAfter) burst += clientFrame("p", 9);
        burst += clientFrame(R"({"t":"mv","x":0.25,"y":0.75})");
    }
    sim.flushedAt.clear();
    const std::size_t mark = sim.sent.size();
    sendRaw(c, burst);
    ASSERT_TRUE(runUntil([&] { return sim.sent.size() == mark + moves && sim.unflushed == 0; }));
    const std::vector<std::size_t>& at = sim.flushedAt;
    EXPECT_NE(std::find(at.begin(), at.end(), mark + pingAfter), at.end())
        << "the moves before the ping were not handed on before its pong";
    EXPECT_LT(at.size(), moves / 2) << "handed on after nearly every command";
}

// The agent's replies are still being written when the session ends: it must end cleanly
// and the agent must go on serving. This is what a page does that sends a command and is
// closed at once. Each way of ending is a test of its own, since a fault here may bring
// the whole program down.
enum class ending { badMessage, connectionEnd, closeFrame };

std::string nameOf(ending e) {
    switch (e) {
        case ending::badMessage: return "BadMessage";
        case ending::connectionEnd: return "ConnectionEnd";
        case ending::closeFrame: return "CloseFrame";
    }
    return "Unknown";
}

void PrintTo(ending e, std::ostream* os) { *os << nameOf(e); }

class SessionEndingWhileWriting : public ControlChannel,
                                  public ::testing::WithParamInterface<ending> {};

TEST_P(SessionEndingWhileWriting, EndsCleanlyAndTheAgentGoesOn) {
    const std::string wins = clientFrame(R"({"t":"wins"})");
    wsPtr c = connect();
    controlOn(c);
    hc.advance(1s);  // the activity notice is due, so "wins" earns two replies
    // The command and what ends the session arrive in one write.
    switch (GetParam()) {
        case ending::badMessage: sendRaw(c, wins + clientFrame("")); break;
        case ending::connectionEnd:
            sendRaw(c, wins);
            beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_send);
            break;
        case ending::closeFrame: sendRaw(c, wins + clientFrame("\x03\xe8", 8)); break;
    }
    beast::error_code ec;
    readUntilDropped(c, ec);
    EXPECT_TRUE(runUntil([&] { return s.conn == nullptr; }));
    EXPECT_TRUE(waitState("idle"));

    wsPtr later = connect();
    controlOn(later);
    hc.advance(1s);
    send(later, R"({"t":"wins"})");
    EXPECT_EQ(next(later).text, "{\"t\":\"act\"}\n");
    EXPECT_EQ(next(later).text, "{\"list\":null,\"t\":\"wins\"}\n");
}

INSTANTIATE_TEST_SUITE_P(ControlChannel, SessionEndingWhileWriting,
                         ::testing::Values(ending::badMessage, ending::connectionEnd,
                                           ending::closeFrame),
                         [](const ::testing::TestParamInfo<ending>& info) { return nameOf(info.param); });

TEST_F(ControlChannel, MessagesUpTo16MiBAreReadAndOneByteMoreEndsOnlyThatSession) {
    constexpr std::size_t cap = 16 * 1024 * 1024;
    auto typing = [](std::size_t total) {
        const std::string head = R"({"t":"text","s":")", tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'a') + tail;
    };
    wsPtr c = pageHoldingInput();

    std::size_t mark = sim.sent.size();
    send(c, typing(cap), false, 60s);
    EXPECT_TRUE(runUntil([&] { return !keysSentSince(mark).empty(); }, 60s))
        << "a message of exactly 16 MiB was not carried out";
    EXPECT_NE(s.conn, nullptr);

    mark = sim.sent.size();
    // The agent may drop the connection while the message is still going out.
    await([](wsPtr w, std::string text) -> net::awaitable<void> {
        auto [ec, n] = co_await w->ws.async_write(net::buffer(text), awaitTuple);
        (void)ec;
        (void)n;
    }(c, typing(cap + 1)), 60s);
    beast::error_code ec;
    readUntilDropped(c, ec);
    EXPECT_TRUE(runUntil([&] { return s.conn == nullptr; }));
    EXPECT_TRUE(keyReleasedSince(mark, vkA));
    EXPECT_TRUE(waitState("idle"));

    // The agent itself goes on: the next page is greeted and served.
    wsPtr later = connect();
    controlOn(later);
    EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace tandrel::inproc
