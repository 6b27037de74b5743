#include "endpoint/agent.h"

#include <boost/asio/steady_timer.hpp>

#include "core/status_stream.h"
#include "core/watch.h"
#include "endpoint/beast.h"
#include "endpoint/http_rules.h"
#include "endpoint/listener.h"
#include "endpoint/log.h"
#include "endpoint/page.h"
#include "endpoint/peer_check.h"

namespace tandrel {
namespace {

template <class Name>
std::optional<std::string_view> headerValue(const request& req, Name f) {
    auto it = req.find(f);
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

bool pageRequest(const request& req) {
    return sameOrigin(headerValue(req, http::field::host).value_or(""),
                      headerValue(req, http::field::origin)) &&
           ownPageFetch(headerValue(req, "Sec-Fetch-Site"), headerValue(req, "Sec-Fetch-Dest"));
}

http::response<http::string_body> makeResponse(const request& req, const reply& r) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
    if (!r.contentType.empty()) res.set(http::field::content_type, r.contentType);
    if (!r.location.empty()) res.set(http::field::location, r.location);
    if (r.ownPage) {
        res.set(http::field::x_frame_options, "DENY");
        res.set("Content-Security-Policy", "frame-ancestors 'none'");
    }
    if (req.method() != http::verb::head) res.body().assign(r.text().data(), r.text().size());
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.content_length(r.text().size());
    return res;
}

// Every field line of f joined into one field, as RFC 9110 combines them: a client may send
// "Connection: keep-alive" and "Connection: Upgrade" on two lines.
std::string combined(const request& req, http::field f) {
    std::string out;
    for (auto [it, end] = req.equal_range(f); it != end; ++it) {
        if (it->value().empty()) continue;
        if (!out.empty()) out += ", ";
        out.append(it->value().data(), it->value().size());
    }
    return out;
}

// Browsers send every cookie of 127.0.0.1 to every port, so a user with local development
// servers can carry tens of kilobytes of them; Beast's default allows 8 KiB. (Beast's
// fields hold values of up to 64 KiB - 3 bytes, so the limit cannot grow past 64 KiB.)
constexpr std::uint32_t headerLimit = 64 * 1024;

// Beyond the limit: 431 and close. The rest of the request is read and dropped for a
// while, because closing a socket with unread bytes resets the connection and the client
// could lose the answer.
net::awaitable<void> refuseLargeHeader(beast::tcp_stream& stream) {
    http::response<http::string_body> res{http::status::request_header_fields_too_large, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(http::obsolete_reason(res.result()));
    res.keep_alive(false);
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, awaitTuple);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (wec) co_return;
    stream.expires_after(2s);
    char sink[4096];
    for (std::size_t total = 0; total < 1024 * 1024;) {
        auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), awaitTuple);
        if (ec) break;
        total += n;
    }
}

// Control off and the service page told, as the Pause key does.
void stopControl(agent& a) {
    a.s.setEnabled(false);
    a.s.send({{"t", "kill"}});
}

net::awaitable<void> quitSoon(agent& a) {
    net::steady_timer t(a.ex, 200ms);
    co_await t.async_wait(awaitTuple);
    exitAgent(a, 0);
}

// Answers one ordinary request; the empty 200 is the answer to everything not for us.
reply route(agent& a, const request& req, std::string_view path) {
    const bool post = req.method() == http::verb::post;
    if (path == "/stop") {
        if (post && pageRequest(req)) stopControl(a);
        return {};
    }
    if (path == "/quit") {
        if (post && pageRequest(req)) {
            a.s.setEnabled(false);
            net::co_spawn(a.ex, quitSoon(a), net::detached);
        }
        return {};
    }
    if (pageRequest(req))
        return staticFile(path, a.s.d.takeOverWays ? a.s.d.takeOverWays() : takeOver{});
    return {};
}

net::awaitable<void> connection(agent& a, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    const std::uint64_t id = a.conns.add([&stream] {
        beast::error_code ignored;
        stream.socket().close(ignored);
    });
    struct leave {
        connectionTable& t;
        std::uint64_t id;
        ~leave() { t.remove(id); }
    } guard{a.conns, id};
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(headerLimit);
        // A request that does not arrive in time (a client that opened the connection and
        // sends nothing, or a byte now and then) gives its connection up.
        stream.expires_after(a.limits.requestWait);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, awaitTuple);
        if (ec == http::error::header_limit) {
            co_await refuseLargeHeader(stream);
            co_return;
        }
        if (ec) break;
        stream.expires_never();
        request req = parser.release();
        if (pageRequest(req)) a.conns.pageAsked(id);
        else a.conns.touch(id);
        const std::string_view path = targetPath(std::string_view(req.target().data(), req.target().size()));
        if (path == "/events") {
            if (pageRequest(req) && req.method() == http::verb::head) {
                // The stream's header and no body: the answer is complete, and the
                // connection goes on as for any other request.
                const bool keep = req.version() != 10 && req.keep_alive();
                http::response<http::empty_body> res = eventsHeader(req, !keep);
                http::response_serializer<http::empty_body> head{res};
                auto [hec, hn] = co_await http::async_write_header(stream, head, awaitTuple);
                if (hec || !keep) break;
                continue;
            }
            if (pageRequest(req)) {
                co_await serveEvents(a, stream, req, id);
                break;
            }
        } else if (path != "/stop" && path != "/quit") {
            std::string connection = combined(req, http::field::connection);
            std::string upgrade = combined(req, http::field::upgrade);
            if (isUpgrade(connection, upgrade)) {
                // Beast's accept looks only at the first line of each field: it gets the
                // combined ones.
                req.set(http::field::connection, connection);
                req.set(http::field::upgrade, upgrade);
                // Buffered bytes past the request belong to the WebSocket; Beast takes the
                // stream as it is, so a client must not pipeline frames before the
                // handshake answer (none does: it waits for the 101).
                co_await serveControl(a, std::move(stream), std::move(req), id);
                co_return;
            }
        }
        auto res = makeResponse(req, path == "/events" ? reply{} : route(a, req, path));
        auto [wec, wn] = co_await http::async_write(stream, res, awaitTuple);
        if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::connection_aborted || ec == net::error::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::too_many_files_open;
}

net::awaitable<void> acceptLoop(agent& a, tcp::acceptor listener) {
    auto delay = 5ms;
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(awaitTuple);
        if (ec) {
            // Running out of descriptors is passing: wait and try again, as a busy
            // server should, instead of ending the agent.
            if (temporaryAcceptError(ec)) {
                net::steady_timer t(a.ex, delay);
                co_await t.async_wait(awaitTuple);
                delay = std::min<std::chrono::milliseconds>(delay * 2, 1000ms);
                continue;
            }
            logLine(ec.message());
            exitAgent(a, 1);
            co_return;
        }
        delay = 5ms;
        // Another user's connection is closed unread: it changes nothing, as a refused
        // origin changes nothing.
        if (!clientIsAgentUser(a.s.d, socket)) {
            socket.close(ec);
            continue;
        }
        keepFromChildren(socket);
        socket.set_option(tcp::no_delay(true), ec);
        a.conns.makeRoom(a.limits.connections);
        net::co_spawn(a.ex, connection(a, std::move(socket)), net::detached);
    }
}

net::awaitable<void> watchLoop(agent& a) {
    net::steady_timer t(a.ex);
    bool parked = false;
    a.s.changed = [&t, &parked] {
        if (parked) {
            parked = false;
            t.cancel();
        }
    };
    auto next = steady::now();
    for (;;) {
        if (!a.s.enabled && a.s.status() == a.s.state) {
            // With control off a tick reads nothing and the published state is current:
            // sleep until a connection or control changes instead of waking every 30 ms.
            parked = true;
            t.expires_at(steady::time_point::max());
            co_await t.async_wait(awaitTuple);
            parked = false;
            next = steady::now();
        }
        // Ticks that fell due while a tick ran late are skipped, not made up.
        next += watchPeriod;
        if (const auto now = steady::now(); next < now) next = now + watchPeriod - (now - next) % watchPeriod;
        t.expires_at(next);
        co_await t.async_wait(awaitTuple);
        watchTick(a.s);
    }
}

net::awaitable<void> idleLoop(agent& a) {
    idleWatch idle{a.s.now()};
    net::steady_timer t(a.ex);
    for (;;) {
        t.expires_after(1s);
        co_await t.async_wait(awaitTuple);
        if (idle.due(a.s)) {
            exitAgent(a, 0);
            co_return;
        }
    }
}

}  // namespace

void startAgent(agent& a, tcp::acceptor listener) {
    net::co_spawn(a.ex, watchLoop(a), net::detached);
    net::co_spawn(a.ex, idleLoop(a), net::detached);
    net::co_spawn(a.ex, acceptLoop(a, std::move(listener)), net::detached);
}

void exitAgent(agent& a, int status) {
    a.s.releaseAll();
    // Taken by the system before the process ends: Xlib would drop what it still buffers.
    a.s.syncInput();
    a.exit(status);
}

}  // namespace tandrel
