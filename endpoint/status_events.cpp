// The status stream: server-sent events carrying each state name to a status page.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>

#include "core/status_stream.h"
#include "endpoint/agent.h"
#include "endpoint/beast.h"

namespace tandrel {

namespace {

using namespace net::experimental::awaitable_operators;
using nameChannel = net::experimental::channel<void(boost::system::error_code, std::string)>;

constexpr std::size_t queueRoom = 4;

std::string chunk(std::string_view name) {
    // One event, in one chunk of the chunked response.
    const std::string event = eventText(name);
    char size[20];
    const int len = std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    return std::string(size, static_cast<std::size_t>(len)) + event + "\r\n";
}

}  // namespace

std::string eventsHeader(const request& req, bool close) {
    // The stream stays open for as long as the page does, so its length is unknown.
    return std::string(req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1") +
           " 200 OK\r\nContent-Type: text/event-stream\r\n" +
           (req.version() == 10 ? "" : "Transfer-Encoding: chunked\r\n") +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

net::awaitable<void> serveEvents(agent& a, beast::tcp_stream& stream, const request& req) {
    const std::string header = eventsHeader(req, false);
    const bool chunked = req.version() != 10;
    auto [hec, hn] = co_await net::async_write(stream.socket(), net::buffer(header), awaitTuple);
    if (hec) co_return;

    nameChannel names(a.ex, queueRoom);
    subscriber sub{[&names](const std::string& name) {
        return names.try_send(boost::system::error_code{}, name);
    }};
    subscribe(a.s, sub);
    // Leave the subscriber set however this frame ends, also when the agent shuts down.
    struct leave {
        server& s;
        subscriber& sub;
        ~leave() { unsubscribe(s, sub); }
    } guard{a.s, sub};

    char scratch[512];
    for (;;) {
        // Whichever comes first: the next name, or the client going away (a read that
        // fails). Bytes a client sends meanwhile are of no interest.
        auto next = co_await (names.async_receive(awaitTuple) ||
                              stream.socket().async_read_some(net::buffer(scratch), awaitTuple));
        if (next.index() == 1) {
            if (std::get<0>(std::get<1>(next))) break;
            continue;
        }
        const auto& [ec, name] = std::get<0>(next);
        if (ec) break;
        const std::string bytes = chunked ? chunk(name) : eventText(name);
        // Write errors are not examined: a client that is gone is noticed by the read.
        co_await net::async_write(stream.socket(), net::buffer(bytes), awaitTuple);
    }
}

}  // namespace tandrel
