// The status stream: server-sent events carrying each state name to a status page.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/write.hpp>
#include <tuple>

#include "core/status_stream.h"
#include "endpoint/agent.h"
#include "endpoint/beast.h"

namespace tandrel {

namespace {

using namespace net::experimental::awaitable_operators;
using nameChannel = net::experimental::channel<void(boost::system::error_code, std::string)>;

constexpr std::size_t queueRoom = 4;

// The status page opens "/events?since" and gets, before each state event, a named event
// saying since when (core/status_stream.h). Every other reader of "/events" gets the state
// names alone, byte for byte as before.
bool asksSince(const request& req) {
    std::string_view query(req.target().data(), req.target().size());
    const std::size_t q = query.find('?');
    if (q == std::string_view::npos) return false;
    query.remove_prefix(q + 1);
    for (;;) {
        const std::size_t end = query.find('&');
        const std::string_view param = query.substr(0, end);
        if (param == "since" || param.starts_with("since=")) return true;
        if (end == std::string_view::npos) return false;
        query.remove_prefix(end + 1);
    }
}

}  // namespace

http::response<http::empty_body> eventsHeader(const request& req, bool close) {
    // The stream stays open for as long as the page does, so its length is unknown: chunked
    // under HTTP/1.1, ended by the close under HTTP/1.0.
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/event-stream");
    if (req.version() != 10) res.chunked(true);
    if (close && req.version() != 10) res.keep_alive(false);
    return res;
}

net::awaitable<void> serveEvents(agent& a, beast::tcp_stream& stream, const request& req,
                                 std::uint64_t connId) {
    http::response<http::empty_body> res = eventsHeader(req, false);
    http::response_serializer<http::empty_body> head{res};
    // A reader that does not take what is written within the while is gone or stalled for
    // good: its connection is dropped.
    stream.expires_after(a.limits.eventWait);
    auto [hec, hn] = co_await http::async_write_header(stream, head, awaitTuple);
    if (hec) co_return;
    stream.expires_never();
    const bool chunked = res.chunked();
    const bool since = asksSince(req);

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
        // One write for both, so the page never reads a state without its since.
        const std::string event = (since ? sinceEventText(a.s) : std::string()) + eventText(name);
        // Other write errors are not examined: a client that is gone is noticed by the read.
        stream.expires_after(a.limits.eventWait);
        beast::error_code wec;
        std::size_t wn = 0;
        if (chunked)
            std::tie(wec, wn) = co_await net::async_write(stream, http::make_chunk(net::buffer(event)), awaitTuple);
        else
            std::tie(wec, wn) = co_await net::async_write(stream, net::buffer(event), awaitTuple);
        if (wec == beast::error::timeout) break;
        stream.expires_never();
        a.conns.touch(connId);
    }
}

}  // namespace tandrel
