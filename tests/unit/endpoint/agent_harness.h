// A real agent on a free loopback port and real clients, all on one io_context that the
// test thread runs. Nothing else touches the agent's state, so a test may read and change
// the server record, the simulated desktop and the hand clock between runs.
//
// Waiting is always "run the io_context until this holds", bounded in time; only checks
// that something does NOT happen run it for a fixed while.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/server.h"
#include "core/status_stream.h"
#include "desktop/input.h"
#include "desktop/sim/sim_desktop.h"
#include "endpoint/agent.h"
#include "endpoint/beast.h"
#include "endpoint/http_rules.h"
#include "endpoint/listener.h"

namespace tandrel::inproc {

namespace websocket = beast::websocket;
using response = http::response<http::string_body>;
using std::chrono::milliseconds;

inline constexpr std::string_view localOrigin = "http://127.0.0.1:8787";

// One read on the control channel.
struct wsRead {
    beast::error_code ec;
    std::string text;
    bool binary = false;
};

struct wsClient {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buf;
    explicit wsClient(const net::any_io_executor& ex) : ws(ex) {}
};
using wsPtr = std::shared_ptr<wsClient>;

// One final client frame written by hand (opcode 1 text, 2 binary, 8 close): masked, with
// a zero key, so the payload goes as it is.
inline std::string clientFrame(std::string_view payload, unsigned opcode = 1) {
    std::string f(1, static_cast<char>(0x80 | opcode));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        for (int i = 1; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    f.append(4, '\0');
    f.append(payload);
    return f;
}

// A status stream as a client sees it: the response header, the body decoded from its
// chunks, and the events found in that body.
struct sseClient {
    tcp::socket sock;
    beast::flat_buffer buf;
    http::response_parser<http::string_body> header;
    std::string raw;   // received bytes after the header, not yet decoded
    std::string body;  // the decoded body so far
    std::vector<std::string> events;  // one entry per complete "...\n\n" block, verbatim
    std::size_t scanned = 0;          // body up to here holds no unfinished event end
    std::size_t eventStart = 0;
    bool badChunk = false;
    bool lastChunk = false;
    beast::error_code readError;  // set when the connection ended

    explicit sseClient(const net::any_io_executor& ex) : sock(ex) {}

    void decode() {
        for (;;) {
            const std::size_t eol = raw.find("\r\n");
            if (eol == std::string::npos) break;
            std::size_t size = 0;
            try {
                size = std::stoul(raw.substr(0, eol), nullptr, 16);
            } catch (...) {
                badChunk = true;
                return;
            }
            if (raw.size() < eol + 2 + size + 2) break;
            if (raw.compare(eol + 2 + size, 2, "\r\n") != 0) badChunk = true;
            body.append(raw, eol + 2, size);
            raw.erase(0, eol + 2 + size + 2);
            if (size == 0) lastChunk = true;
        }
        for (;;) {
            const std::size_t end = body.find("\n\n", scanned);
            if (end == std::string::npos) {
                scanned = body.empty() ? 0 : body.size() - 1;
                if (scanned < eventStart) scanned = eventStart;
                return;
            }
            events.push_back(body.substr(eventStart, end + 2 - eventStart));
            eventStart = scanned = end + 2;
        }
    }

    // The state names carried by the events, "?" for an event of another form.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            const bool ok = e.size() >= 8 && e.compare(0, 6, "data: ") == 0 &&
                            e.find('\n') == e.size() - 2;
            out.push_back(ok ? e.substr(6, e.size() - 8) : "?");
        }
        return out;
    }

    bool has(std::string_view name) const {
        for (const std::string& e : events)
            if (e.size() == name.size() + 8 && e.compare(0, 6, "data: ") == 0 &&
                e.compare(6, name.size(), name) == 0 && e.compare(6 + name.size(), 2, "\n\n") == 0)
                return true;
        return false;
    }
};
using ssePtr = std::shared_ptr<sseClient>;

// A plain HTTP connection that may carry several requests.
struct httpConn {
    beast::tcp_stream stream;
    beast::flat_buffer buf;
    explicit httpConn(const net::any_io_executor& ex) : stream(ex) {}
};
using httpPtr = std::shared_ptr<httpConn>;

class agentTest : public ::testing::Test {
protected:
    simDesktop sim;
    desktop d = sim.bind();
    handClock hc;
    server s{d, hc.bind()};
    std::vector<int> exits;  // every status the agent asked to exit with
    steady::time_point exitedAt{};
    // Records every state name published, once recordStates() subscribed it.
    std::vector<std::string> published;
    subscriber recorder{[this](const std::string& name) {
        published.push_back(name);
        return true;
    }};
    agent a{s, net::any_io_executor{}, [this](int status) {
        exits.push_back(status);
        exitedAt = steady::now();
        ioc.stop();
    }};
    // Declared last, so it goes first: the coroutines it destroys still find the agent.
    net::io_context ioc;
    std::uint16_t port = 0;

    void SetUp() override {
        a.ex = ioc.get_executor();
        sim.cursor = {960, 540};
        std::string err;
        auto listener =
            openListener(ioc.get_executor(), {net::ip::make_address_v4("127.0.0.1"), 0}, err);
        ASSERT_TRUE(listener) << err;
        port = listener->local_endpoint().port();
        ASSERT_NE(port, 47831);
        startAgent(a, std::move(*listener));
    }

    tcp::endpoint at() const { return {net::ip::make_address_v4("127.0.0.1"), port}; }

    void recordStates() { subscribe(s, recorder); }

    // Runs the agent and the clients until done() holds or the time is up.
    bool runUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
        const auto deadline = steady::now() + limit;
        while (!done()) {
            if (ioc.stopped() || steady::now() >= deadline) return done();
            ioc.run_one_until(deadline);
        }
        return true;
    }

    // For checks that something does not happen within a while.
    void runFor(milliseconds span) {
        if (!ioc.stopped()) ioc.run_for(span);
    }

    template <class T>
    T await(net::awaitable<T> op, milliseconds limit = milliseconds(5000)) {
        struct outcome {
            bool done = false;
            std::exception_ptr error;
            T value{};
        };
        auto out = std::make_shared<outcome>();
        net::co_spawn(ioc, std::move(op), [out](std::exception_ptr e, T v) {
            out->done = true;
            out->error = e;
            out->value = std::move(v);
        });
        if (!runUntil([&] { return out->done; }, limit)) {
            // Reported here, where the test's traces still apply.
            ADD_FAILURE() << "a client operation did not finish within " << limit.count() << " ms";
            throw std::runtime_error("client operation timed out");
        }
        if (out->error) std::rethrow_exception(out->error);
        return std::move(out->value);
    }

    void await(net::awaitable<void> op, milliseconds limit = milliseconds(5000)) {
        await(voidToBool(std::move(op)), limit);
    }

    // ---- the control channel

    net::awaitable<wsPtr> openControlAsync(std::string target, std::optional<std::string> origin) {
        auto c = std::make_shared<wsClient>(ioc.get_executor());
        co_await beast::get_lowest_layer(c->ws).async_connect(at(), net::use_awaitable);
        c->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
            if (origin) r.set(http::field::origin, *origin);
        }));
        co_await c->ws.async_handshake("127.0.0.1:" + std::to_string(port), target,
                                       net::use_awaitable);
        co_return c;
    }

    // An admitted connection whose greeting has been read.
    wsPtr connect(std::string_view origin = localOrigin, std::string target = "/") {
        wsPtr c = await(openControlAsync(std::move(target), std::string(origin)));
        const wsRead hello = next(c);
        if (hello.ec || hello.text != "{\"t\":\"hello\"}\n")
            throw std::runtime_error("no greeting: " + hello.ec.message() + " [" + hello.text + "]");
        return c;
    }

    wsRead next(const wsPtr& c, milliseconds limit = milliseconds(5000)) {
        return await(readAsync(c), limit);
    }

    static net::awaitable<wsRead> readAsync(wsPtr c) {
        wsRead r;
        auto [ec, n] = co_await c->ws.async_read(c->buf, awaitTuple);
        r.ec = ec;
        if (!ec) {
            r.text = beast::buffers_to_string(c->buf.data());
            r.binary = c->ws.got_binary();
        }
        c->buf.consume(c->buf.size());
        co_return r;
    }

    void send(const wsPtr& c, std::string text, bool binary = false,
              milliseconds limit = milliseconds(5000)) {
        await(sendAsync(c, std::move(text), binary), limit);
    }

    static net::awaitable<void> sendAsync(wsPtr c, std::string text, bool binary) {
        c->ws.binary(binary);
        co_await c->ws.async_write(net::buffer(text), net::use_awaitable);
    }

    // Bytes straight onto the connection, under the WebSocket layer.
    void sendRaw(const wsPtr& c, std::string bytes) {
        await(sendRawAsync(c, std::move(bytes)));
    }

    static net::awaitable<void> sendRawAsync(wsPtr c, std::string bytes) {
        co_await net::async_write(beast::get_lowest_layer(c->ws), net::buffer(bytes),
                                  net::use_awaitable);
    }

    // Switches control on and waits until the watcher has published it.
    void controlOn(const wsPtr& c) {
        send(c, R"({"t":"enable"})");
        if (!runUntil([&] { return s.enabled && s.state == "control"; }))
            throw std::runtime_error("control did not come on");
    }

    bool waitState(std::string_view name, milliseconds limit = milliseconds(5000)) {
        return runUntil([&] { return s.state == name; }, limit);
    }

    // ---- plain HTTP

    static request pageGet(std::string target, http::verb method = http::verb::get) {
        request req{method, target, 11};
        req.set(http::field::host, agentHost);
        return req;
    }

    static request upgradeRequest(std::string target, std::optional<std::string> origin,
                                  http::verb method = http::verb::get) {
        request req{method, target, 11};
        req.set(http::field::host, agentHost);
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        if (origin) req.set(http::field::origin, *origin);
        return req;
    }

    // One request on a connection of its own.
    response fetch(request req, milliseconds limit = milliseconds(5000)) {
        return await(fetchAsync(std::move(req)), limit);
    }

    net::awaitable<response> fetchAsync(request req) {
        beast::tcp_stream stream(ioc.get_executor());
        co_await stream.async_connect(at(), net::use_awaitable);
        req.prepare_payload();
        co_await http::async_write(stream, req, net::use_awaitable);
        beast::flat_buffer buf;
        response res;
        co_await http::async_read(stream, buf, res, net::use_awaitable);
        co_return res;
    }

    httpPtr openHttp() { return await(openHttpAsync()); }

    net::awaitable<httpPtr> openHttpAsync() {
        auto c = std::make_shared<httpConn>(ioc.get_executor());
        co_await c->stream.async_connect(at(), net::use_awaitable);
        co_return c;
    }

    response roundTrip(const httpPtr& c, request req) {
        return await(roundTripAsync(c, std::move(req)));
    }

    static net::awaitable<response> roundTripAsync(httpPtr c, request req) {
        req.prepare_payload();
        co_await http::async_write(c->stream, req, net::use_awaitable);
        response res;
        co_await http::async_read(c->stream, c->buf, res, net::use_awaitable);
        co_return res;
    }

    // ---- status streams

    // Opens "/events" and reads its header; receiveBuffer > 0 shrinks the client's socket
    // receive buffer, so that a client that stops reading stalls the agent's writes soon.
    ssePtr openEvents(int receiveBuffer = 0) {
        return await(openEventsAsync(pageGet("/events"), receiveBuffer));
    }

    net::awaitable<ssePtr> openEventsAsync(request req, int receiveBuffer) {
        auto c = std::make_shared<sseClient>(ioc.get_executor());
        c->sock.open(tcp::v4());
        if (receiveBuffer > 0)
            c->sock.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
        co_await c->sock.async_connect(at(), net::use_awaitable);
        co_await http::async_write(c->sock, req, net::use_awaitable);
        co_await http::async_read_header(c->sock, c->buf, c->header, net::use_awaitable);
        c->raw = beast::buffers_to_string(c->buf.data());
        c->buf.consume(c->buf.size());
        c->decode();
        co_return c;
    }

    // Reads the stream until done() holds or the connection ends; false if it ended first.
    bool readEvents(const ssePtr& c, std::function<bool()> done,
                    milliseconds limit = milliseconds(5000)) {
        return await(readEventsAsync(c, std::move(done)), limit);
    }

    bool readEvents(const ssePtr& c, std::string_view name, milliseconds limit = milliseconds(5000)) {
        return readEvents(c, [c, n = std::string(name)] { return c->has(n); }, limit);
    }

    static net::awaitable<bool> readEventsAsync(ssePtr c, std::function<bool()> done) {
        std::vector<char> chunk(64 * 1024);
        while (!done()) {
            if (c->readError) co_return false;
            auto [ec, n] = co_await c->sock.async_read_some(net::buffer(chunk), awaitTuple);
            if (ec) {
                c->readError = ec;
                co_return false;
            }
            c->raw.append(chunk.data(), n);
            c->decode();
        }
        co_return true;
    }

    // ---- what reached the simulated desktop

    std::vector<keyInput> keysSentSince(std::size_t from) const {
        std::vector<keyInput> out;
        for (std::size_t i = from; i < sim.sent.size(); ++i)
            if (recordType(sim.sent[i]) == 1) out.push_back(keyFrom(sim.sent[i]));
        return out;
    }

    std::vector<mouseInput> mouseSentSince(std::size_t from) const {
        std::vector<mouseInput> out;
        for (std::size_t i = from; i < sim.sent.size(); ++i)
            if (recordType(sim.sent[i]) == 0) out.push_back(mouseFrom(sim.sent[i]));
        return out;
    }

    bool keyReleasedSince(std::size_t from, std::uint16_t vk) const {
        for (const keyInput& k : keysSentSince(from))
            if (k.vk == vk && (k.flags & keyFlag::up)) return true;
        return false;
    }

    bool mouseFlagSince(std::size_t from, std::uint32_t flag) const {
        for (const mouseInput& m : mouseSentSince(from))
            if (m.flags == flag) return true;
        return false;
    }

private:
    static net::awaitable<bool> voidToBool(net::awaitable<void> op) {
        co_await std::move(op);
        co_return true;
    }
};

}  // namespace tandrel::inproc
