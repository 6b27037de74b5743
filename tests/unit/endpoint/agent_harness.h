// A real agent on a free loopback port and real clients, all on one io_context that the
// test thread runs. Nothing else touches the agent's state, so a test may read and change
// the server record, the simulated desktop and the hand clock between runs.
//
// Waiting is always "run the io_context until this holds", bounded in time; only checks
// that something does NOT happen run it for a fixed while.
//
// The clients' bodies live in agent_harness.cpp: their Beast and Asio templates are then
// compiled once for the whole test program instead of once in every test file.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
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
std::string clientFrame(std::string_view payload, unsigned opcode = 1);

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

    explicit sseClient(const net::any_io_executor& ex);
    ~sseClient();

    void decode();
    // The state names carried by the events, "?" for an event of another form.
    std::vector<std::string> names() const;
    bool has(std::string_view name) const;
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

    void SetUp() override;

    tcp::endpoint at() const;

    void recordStates();

    // Runs the agent and the clients until done() holds or the time is up.
    bool runUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(5000));

    // For checks that something does not happen within a while.
    void runFor(milliseconds span);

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

    void await(net::awaitable<void> op, milliseconds limit = milliseconds(5000));

    // ---- the control channel

    net::awaitable<wsPtr> openControlAsync(std::string target, std::optional<std::string> origin);

    // An admitted connection whose greeting has been read.
    wsPtr connect(std::string_view origin = localOrigin, std::string target = "/");

    wsRead next(const wsPtr& c, milliseconds limit = milliseconds(5000));

    static net::awaitable<wsRead> readAsync(wsPtr c);

    void send(const wsPtr& c, std::string text, bool binary = false,
              milliseconds limit = milliseconds(5000));

    static net::awaitable<void> sendAsync(wsPtr c, std::string text, bool binary);

    // Bytes straight onto the connection, under the WebSocket layer.
    void sendRaw(const wsPtr& c, std::string bytes);

    static net::awaitable<void> sendRawAsync(wsPtr c, std::string bytes);

    // Switches control on and waits until the watcher has published it.
    void controlOn(const wsPtr& c);

    bool waitState(std::string_view name, milliseconds limit = milliseconds(5000));

    // ---- plain HTTP

    static request pageGet(std::string target, http::verb method = http::verb::get);

    static request upgradeRequest(std::string target, std::optional<std::string> origin,
                                  http::verb method = http::verb::get);

    // One request on a connection of its own.
    response fetch(request req, milliseconds limit = milliseconds(5000));

    net::awaitable<response> fetchAsync(request req);

    httpPtr openHttp();

    net::awaitable<httpPtr> openHttpAsync();

    response roundTrip(const httpPtr& c, request req);

    static net::awaitable<response> roundTripAsync(httpPtr c, request req);

    // ---- status streams

    // Opens "/events" and reads its header; receiveBuffer > 0 shrinks the client's socket
    // receive buffer, so that a client that stops reading stalls the agent's writes soon.
    ssePtr openEvents(int receiveBuffer = 0);

    net::awaitable<ssePtr> openEventsAsync(request req, int receiveBuffer);

    // Reads the stream until done() holds or the connection ends; false if it ended first.
    bool readEvents(const ssePtr& c, std::function<bool()> done,
                    milliseconds limit = milliseconds(5000));

    bool readEvents(const ssePtr& c, std::string_view name, milliseconds limit = milliseconds(5000));

    static net::awaitable<bool> readEventsAsync(ssePtr c, std::function<bool()> done);

    // ---- what reached the simulated desktop

    std::vector<keyInput> keysSentSince(std::size_t from) const;

    std::vector<mouseInput> mouseSentSince(std::size_t from) const;

    bool keyReleasedSince(std::size_t from, std::uint16_t vk) const;

    bool mouseFlagSince(std::size_t from, std::uint32_t flag) const;
};

// The waits of the harness's own results, compiled in agent_harness.cpp.
extern template bool agentTest::await(net::awaitable<bool>, milliseconds);
extern template wsPtr agentTest::await(net::awaitable<wsPtr>, milliseconds);
extern template wsRead agentTest::await(net::awaitable<wsRead>, milliseconds);
extern template response agentTest::await(net::awaitable<response>, milliseconds);
extern template httpPtr agentTest::await(net::awaitable<httpPtr>, milliseconds);
extern template ssePtr agentTest::await(net::awaitable<ssePtr>, milliseconds);

}  // namespace tandrel::inproc
