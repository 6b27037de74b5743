// Valid but unusual requests that real browsers and clients send: headers carrying tens of
// kilobytes of cookies, HEAD on the status stream, fields split over several lines.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/endpoint/agent_harness.h"
#include "web/web_files.h"

namespace tandrel::inproc {
namespace {

using namespace std::chrono_literals;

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

std::string cookieOf(std::size_t bytes) {
    std::string c;
    for (int i = 0; c.size() < bytes; ++i) c += "dev" + std::to_string(i) + "=" + std::string(40, 'x') + "; ";
    c.resize(bytes);
    return c;
}

// What came back on a connection of its own, read to its end.
struct exchange {
    std::string bytes;         // everything received until the agent ended the connection
    bool ended = false;        // the agent closed (end of stream or reset), within the time
};

class RequestEdges : public agentTest {
protected:
    // Writes raw request bytes and reads until the agent ends the connection or `limit`
    // passes. halfClose: the client then says it has sent everything, as one that waits
    // for a refusal does.
    exchange rawExchange(std::string bytes, bool halfClose = false, milliseconds limit = 3000ms) {
        auto out = std::make_shared<exchange>();
        auto sock = std::make_shared<tcp::socket>(ioc.get_executor());
        await([](std::shared_ptr<tcp::socket> s, tcp::endpoint at) -> net::awaitable<void> {
            co_await s->async_connect(at, net::use_awaitable);
        }(sock, at()));
        net::co_spawn(ioc, [](std::shared_ptr<tcp::socket> s, std::string b, bool half) -> net::awaitable<void> {
            auto [ec, n] = co_await net::async_write(*s, net::buffer(b), awaitTuple);
            beast::error_code ignored;
            if (!ec && half) s->shutdown(tcp::socket::shutdown_send, ignored);
        }(sock, std::move(bytes), halfClose), net::detached);
        net::co_spawn(ioc, [](std::shared_ptr<tcp::socket> s, std::shared_ptr<exchange> o) -> net::awaitable<void> {
            char chunk[4096];
            for (;;) {
                auto [ec, n] = co_await s->async_read_some(net::buffer(chunk), awaitTuple);
                o->bytes.append(chunk, n);
                if (ec) break;
            }
            o->ended = true;
        }(sock, out), net::detached);
        runUntil([&] { return out->ended; }, limit);
        beast::error_code ignored;
        sock->close(ignored);
        runFor(10ms);  // lets the reader see its socket closed while *out is alive
        return *out;
    }

    // A handshake whose request the decorator shapes; the client once greeted, else null.
    wsPtr handshake(const std::function<void(websocket::request_type&)>& shape) {
        auto c = std::make_shared<wsClient>(ioc.get_executor());
        const bool ok = await([](wsPtr c, tcp::endpoint at, std::uint16_t port,
                                 std::function<void(websocket::request_type&)> shape)
                                  -> net::awaitable<bool> {
            auto [cec] = co_await beast::get_lowest_layer(c->ws).async_connect(at, awaitTuple);
            if (cec) co_return false;
            c->ws.set_option(websocket::stream_base::decorator([shape](websocket::request_type& r) {
                r.set(http::field::origin, localOrigin);
                shape(r);
            }));
            auto [hec] = co_await c->ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", awaitTuple);
            co_return !hec;
        }(c, at(), port, shape));
        if (!ok) return nullptr;
        const wsRead hello = next(c);
        if (hello.ec || hello.text != "{\"t\":\"hello\"}\n") return nullptr;
        return c;
    }
};

// The request as bytes, with a Cookie line of cookieBytes bytes when asked: written by hand,
// since Beast's own fields hold no value above 64 KiB.
std::string serialized(request req, std::size_t cookieBytes = 0) {
    req.prepare_payload();
    std::ostringstream out;
    out << req;
    std::string text = out.str();
    if (cookieBytes > 0) text.insert(text.find("\r\n\r\n") + 2, "Cookie: " + cookieOf(cookieBytes) + "\r\n");
    return text;
}

TEST_F(RequestEdges, HeadersOfTensOfKilobytesReachEveryRoute) {
    for (std::size_t size : {30u * 1024, 60u * 1024}) {
        SCOPED_TRACE("Cookie of " + std::to_string(size) + " bytes");
        const std::string cookie = cookieOf(size);

        request page = pageGet("/");
        page.set(http::field::cookie, cookie);
        const response res = fetch(page);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), embedded("web/index.html"));

        request events = pageGet("/events");
        events.set(http::field::cookie, cookie);
        ssePtr e = await(openEventsAsync(events, 0));
        EXPECT_EQ(e->header.get().result_int(), 200u);
        EXPECT_TRUE(readEvents(e, "idle"));

        wsPtr c = handshake([&](websocket::request_type& r) { r.set(http::field::cookie, cookie); });
        EXPECT_TRUE(c);
        EXPECT_TRUE(waitState("linked"));
        if (c) beast::get_lowest_layer(c->ws).socket().close();
        EXPECT_TRUE(waitState("idle"));
    }
}

TEST_F(RequestEdges, AHeaderBeyond64KiBIsAnswered431AndTheConnectionCloses) {
    recordStates();
    for (std::size_t size : {70u * 1024, 100u * 1024, 1024u * 1024}) {
        for (request req : {pageGet("/"), pageGet("/events"), upgradeRequest("/", std::string(localOrigin))}) {
            SCOPED_TRACE(std::string(req.target()) + (req.count(http::field::upgrade) ? " upgrade" : "") +
                         ", Cookie of " + std::to_string(size) + " bytes");
            const exchange x = rawExchange(serialized(req, size), true);
            EXPECT_TRUE(x.ended) << "the connection stayed open";
            http::response_parser<http::string_body> p;
            p.eager(true);
            beast::error_code ec;
            p.put(net::buffer(x.bytes), ec);
            ASSERT_FALSE(ec) << ec.message() << ": [" << x.bytes.substr(0, 200) << "]";
            ASSERT_TRUE(p.is_done());
            EXPECT_EQ(p.get().result_int(), 431u);
            EXPECT_FALSE(p.get().keep_alive());
            EXPECT_EQ(p.get().body(), "Request Header Fields Too Large");
        }
    }
    EXPECT_EQ(published, (std::vector<std::string>{"idle"})) << "a refused request changed the state";
}

TEST_F(RequestEdges, HeadOnTheStatusStreamSendsItsHeaderAndNoBody) {
    // HTTP/1.1 keeps the connection: the next answer follows the header directly.
    request head = pageGet("/events", http::verb::head);
    const exchange kept = rawExchange(serialized(head) + serialized(pageGet("/logo.svg")) +
                                      serialized([] {
                                          request r = pageGet("/app.css");
                                          r.keep_alive(false);
                                          return r;
                                      }()));
    EXPECT_TRUE(kept.ended);
    const std::size_t end = kept.bytes.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << kept.bytes;
    const std::string header = kept.bytes.substr(0, end + 4);
    EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("Content-Type: text/event-stream\r\n"), std::string::npos) << header;
    EXPECT_EQ(kept.bytes.compare(end + 4, 17, "HTTP/1.1 200 OK\r\n"), 0)
        << "after the HEAD answer: [" << kept.bytes.substr(end + 4, 80) << "]";
    EXPECT_EQ(kept.bytes.find("data: "), std::string::npos);
    EXPECT_NE(kept.bytes.find(embedded("web/app.css")), std::string::npos)
        << "the requests after HEAD were not answered";

    // Asked to close, or on HTTP/1.0: the header, then the end.
    request closing = pageGet("/events", http::verb::head);
    closing.keep_alive(false);
    request old = pageGet("/events", http::verb::head);
    old.version(10);
    for (const request& req : {closing, old}) {
        SCOPED_TRACE("HTTP/" + std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10));
        const exchange x = rawExchange(serialized(req));
        EXPECT_TRUE(x.ended) << "the connection stayed open";
        const std::size_t e = x.bytes.find("\r\n\r\n");
        ASSERT_NE(e, std::string::npos) << x.bytes;
        EXPECT_EQ(x.bytes.size(), e + 4) << "a body after the header: [" << x.bytes.substr(e + 4) << "]";
        EXPECT_NE(x.bytes.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    }
    EXPECT_TRUE(s.subs.empty());
}

TEST_F(RequestEdges, ConnectionAndUpgradeSplitOverSeveralLinesAreOneField) {
    using lines = std::vector<std::string>;
    const struct {
        lines connection, upgrade;
    } cases[] = {
        {{"keep-alive", "Upgrade"}, {"websocket"}},
        {{"Upgrade"}, {"h2c", "websocket"}},
        {{"", "keep-alive", "upgrade"}, {"foo", "WebSocket"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection.back() + " / " + c.upgrade.back());
        wsPtr page = handshake([&](websocket::request_type& r) {
            r.erase(http::field::connection);
            r.erase(http::field::upgrade);
            for (const std::string& v : c.connection) r.insert(http::field::connection, v);
            for (const std::string& v : c.upgrade) r.insert(http::field::upgrade, v);
        });
        EXPECT_TRUE(page) << "not admitted";
        EXPECT_TRUE(waitState("linked"));
        if (page) beast::get_lowest_layer(page->ws).socket().close();
        EXPECT_TRUE(waitState("idle"));
    }
    // Neither field holds the token on any line: an ordinary request, the empty 200.
    request plain = pageGet("/");
    plain.set(http::field::origin, localOrigin);
    plain.insert(http::field::connection, "keep-alive");
    plain.insert(http::field::connection, "close-later");
    plain.insert(http::field::upgrade, "websocket");
    const response res = fetch(plain);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), "");
}

}  // namespace
}  // namespace tandrel::inproc
