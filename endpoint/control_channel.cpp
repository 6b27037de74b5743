// The control channel: a WebSocket from the service page, admitted by origin.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <tuple>

#include "core/session.h"
#include "endpoint/agent.h"
#include "endpoint/beast.h"
#include "endpoint/peer_check.h"

namespace tandrel {
namespace {

namespace websocket = beast::websocket;

// One admitted connection and its write queue: Beast allows one write in flight, so
// messages wait here and one coroutine drains them in order.
struct wsSession : std::enable_shared_from_this<wsSession> {
    struct outgoing {
        std::string text;
        bool ping = false;
    };
    websocket::stream<beast::tcp_stream> ws;
    std::deque<outgoing> queue;
    bool writing = false;
    bool closed = false;
    // When the page was last heard from (any frame), and whether it was pinged since.
    steady::time_point heard = steady::now();
    bool pinged = false;
    net::steady_timer silence;
    net::steady_timer work;  // the wait of a command that goes on later

    explicit wsSession(beast::tcp_stream s)
        : ws(std::move(s)), silence(ws.get_executor()), work(ws.get_executor()) {}

    void write(std::string text) { enqueue({std::move(text), false}); }

    void enqueue(outgoing o) {
        if (closed) return;
        queue.push_back(std::move(o));
        if (writing) return;
        writing = true;
        net::co_spawn(ws.get_executor(), drain(shared_from_this()), net::detached);
    }

    static net::awaitable<void> drain(std::shared_ptr<wsSession> self) {
        while (!self->queue.empty() && !self->closed) {
            // The message stays in the queue until its write completes: the write reads
            // from it.
            const outgoing& o = self->queue.front();
            beast::error_code ec;
            if (o.ping) {
                std::tie(ec) = co_await self->ws.async_ping({}, awaitTuple);
            } else {
                std::size_t n = 0;
                std::tie(ec, n) = co_await self->ws.async_write(net::buffer(o.text), awaitTuple);
            }
            // A failed connection is cleaned up by its own read loop.
            if (ec || self->closed) break;
            self->queue.pop_front();
        }
        self->queue.clear();
        self->writing = false;
    }

    void hear() {
        heard = steady::now();
        pinged = false;
    }

    // A page that goes silent (its network gone, a laptop lid closed) never closes its
    // connection: after one silence it is pinged (browsers answer by themselves), after a
    // second one with nothing heard the connection is dropped and its read loop ends the
    // session, releasing what it held.
    static net::awaitable<void> watchSilence(std::shared_ptr<wsSession> self,
                                             std::chrono::milliseconds span) {
        while (!self->closed) {
            self->silence.expires_at(self->heard + span * (self->pinged ? 2 : 1));
            co_await self->silence.async_wait(awaitTuple);
            if (self->closed) break;
            const auto quiet = steady::now() - self->heard;
            if (self->pinged && quiet >= span * 2) {
                self->close();
                break;
            }
            if (!self->pinged && quiet >= span) {
                self->pinged = true;
                self->enqueue({{}, true});
            }
        }
    }

    // Drops the network connection at once, without a close frame. A write in flight
    // fails and its drain empties the queue.
    void close() {
        closed = true;
        if (!writing) queue.clear();
        silence.cancel();
        work.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

http::response<http::string_body> refusal(const request& req, http::status st) {
    http::response<http::string_body> res{st, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    if (st != http::status::forbidden) res.set(http::field::sec_websocket_version, "13");
    res.body() = std::string(http::obsolete_reason(st));
    res.keep_alive(false);
    res.prepare_payload();
    return res;
}

// A request of a browser's. Some name the kind of request (Sec-Fetch-*), but Chromium does
// not on a WebSocket's; every browser's User-Agent begins "Mozilla/", and a page cannot
// change it. The agent's own tests and tools send neither.
bool madeByABrowser(const request& req) {
    if (req.find("Sec-Fetch-Mode") != req.end() || req.find("Sec-Fetch-Site") != req.end()) return true;
    auto ua = req.find(http::field::user_agent);
    return ua != req.end() && std::string_view(ua->value().data(), ua->value().size()).starts_with("Mozilla/");
}

// The handshake checks made before Beast's own: the method, the version, the origin.
std::optional<http::status> handshakeRefusal(const request& req, const desktop& d) {
    if (req.method() != http::verb::get) return http::status::method_not_allowed;
    auto version = req.find(http::field::sec_websocket_version);
    if (version == req.end() || version->value() != "13") return http::status::bad_request;
    auto origin = req.find(http::field::origin);
    const std::string_view o =
        origin == req.end() ? std::string_view{} : std::string_view(origin->value().data(), origin->value().size());
    if (!originAllowed(o)) return http::status::forbidden;
    // A development origin names only a port, which any user of the machine may serve a
    // page on. A browser's page from it counts while that port's listener is the agent
    // user's own; a program's upgrade has passed the check of its own connection already.
    static const tcp::endpoint devPort{net::ip::make_address_v4("127.0.0.1"), 8787};
    if (devOrigin(o) && madeByABrowser(req) && !listenerOfAgentUser(d, devPort)) return http::status::forbidden;
    return std::nullopt;
}

}  // namespace

net::awaitable<void> serveControl(agent& a, beast::tcp_stream stream, request req,
                                  std::uint64_t connId) {
    a.conns.setDrop(connId, [&stream] {
        beast::error_code ignored;
        stream.socket().close(ignored);
    });
    if (auto st = handshakeRefusal(req, a.s.d)) {
        auto res = refusal(req, *st);
        co_await http::async_write(stream, res, awaitTuple);
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }

    // The WebSocket keeps its own time (the silence watch below), not the HTTP request's.
    stream.expires_never();
    auto session = std::make_shared<wsSession>(std::move(stream));
    a.conns.setDrop(connId, [weak = std::weak_ptr<wsSession>(session)] {
        if (auto self = weak.lock()) self->close();
    });
    websocket::stream<beast::tcp_stream>& ws = session->ws;
    // No handshake or idle time-out, no subprotocols, no compression; Beast's default
    // 16 MiB cap on one incoming message stays, so one message cannot take all memory.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    ws.text(true);
    // Beast answers a malformed handshake (400) itself.
    if (auto [ec] = co_await ws.async_accept(req, awaitTuple); ec) co_return;
    // The current page's channel is never dropped to make room for other connections.
    a.conns.controlFrom(connId);
    // Beast answers a ping inside the read; its pong says that the input of the commands
    // before it has been carried out by the desktop, not only handed to it.
    std::weak_ptr<wsSession> heardBy = session;
    ws.control_callback([&s = a.s, heardBy](websocket::frame_type kind, beast::string_view) {
        if (auto self = heardBy.lock()) self->hear();
        if (kind == websocket::frame_type::ping) s.syncInput();
    });
    session->hear();
    net::co_spawn(a.ex, wsSession::watchSilence(session, a.limits.pageSilence), net::detached);

    std::weak_ptr<wsSession> weak = session;
    auto ch = std::make_shared<channel>(channel{
        [weak](std::string text) {
            if (auto s = weak.lock()) s->write(std::move(text));
        },
        [weak] {
            if (auto s = weak.lock()) s->close();
        }});

    sessionBegin(a.s, ch);
    beast::flat_buffer buffer;
    // Bytes seen waiting on the socket, less the frames taken since: while some remain, more
    // commands are on their way and the socket need not be asked again.
    std::size_t ahead = 0;
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, awaitTuple);
        if (ec) break;
        session->hear();
        const auto data = buffer.cdata();
        const handled h = sessionMessage(
            a.s, std::string_view(static_cast<const char*>(data.data()), data.size()));
        buffer.consume(buffer.size());
        if (!h.ok) break;
        // A command the desktop cannot finish at once goes on after its wait, on a timer:
        // everything else runs meanwhile, and this page's next command waits its turn.
        bool ended = false;
        for (commandWait w = h.wait; w;) {
            session->work.expires_after(*w);
            auto [waitFailed] = co_await session->work.async_wait(awaitTuple);
            if (waitFailed || session->closed) {
                ended = true;
                break;
            }
            // Its frames are not read while the command runs: its silence counts from here.
            session->hear();
            w = resumeCommand(a.s);
        }
        if (ended) break;
        // Input goes out once no more bytes wait: a burst of commands costs the desktop
        // one write instead of one per command.
        const std::size_t frame = n + 6 + (n >= 126 ? (n > 65535 ? 8 : 2) : 0);
        if (ahead > frame) {
            ahead -= frame;
            continue;
        }
        beast::error_code failed;
        ahead = beast::get_lowest_layer(ws).socket().available(failed);
        if (failed || ahead == 0) a.s.flushInput();
    }
    sessionEnd(a.s, ch);
    session->close();
}

}  // namespace tandrel
