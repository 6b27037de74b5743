// The real agent, in-process: its accept loop, routes, control sessions, status streams
// and watcher on one io_context over a simulated desktop, listening on 127.0.0.1 on a
// free port. A harness writes raw bytes to it from a loopback socket and runs the
// io_context on its own thread (this one) until the connection has settled, within
// fixed time limits.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "core/server.h"
#include "desktop/sim/sim_desktop.h"
#include "endpoint/agent.h"
#include "endpoint/listener.h"
#include "tests/fuzz/checks.h"

namespace tandrel::fuzz {

using std::chrono::steady_clock;

struct inProcessAgent {
    boost::asio::io_context ioc{1};
    simDesktop sim;
    desktop d = sim.bind();
    // The agent's own sense of time runs fast (150 ms a reading), so that within one
    // input activity notices fall due, agent moves age out of memory and pauses end,
    // instead of once per 400 ms of the fuzzer's time. Timers still run on real time.
    timePoint fakeNow = timePoint{} + 1000h;
    server s{d, clock{[this] { return fakeNow += 150ms; }}};
    int exitStatus = -1;
    agent a{s, ioc.get_executor(), [this](int status) {
                // The agent ends itself only when no status page is open (0) or on "/quit"
                // (0); a serve failure (1) is a fault.
                if (status != 0) fault("the agent's serving ended with an error");
                exitStatus = status;
            }};
    std::uint16_t port = 0;

    inProcessAgent() {
        sim.cursor = {960, 540};
        sim.wins = {{66, u"Tandrel agent", true, 0, 0, false, {720, 220, 1200, 860}},
                    {0x10002, u"Notes", true, 0, 0, true, {100, 100, 900, 700}}};
        std::string err;
        auto listener = openListener(ioc.get_executor(), {boost::asio::ip::make_address_v4("127.0.0.1"), 0}, err);
        if (!listener) fault("cannot listen:", err);
        port = listener->local_endpoint().port();
        startAgent(a, std::move(*listener));
    }

    // Runs ready work, waiting at most the given time for some.
    void step(std::chrono::microseconds wait = std::chrono::microseconds(200)) { ioc.run_one_for(wait); ioc.poll(); }
};

// Made once and never destroyed: its coroutines stay suspended in the io_context, and
// tearing that down at process exit would only test the harness.
inline inProcessAgent& theAgent() {
    static inProcessAgent* a = new inProcessAgent;
    return *a;
}

// The peer's end: a non-blocking loopback socket.
struct peer {
    int fd = -1;
    std::string received;
    bool ended = false;  // the agent closed or reset the connection

    explicit peer(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) fault("socket");
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS)
            fault("connect:", std::strerror(errno));
    }
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;
    ~peer() { close(); }

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Reads what has arrived; true when anything did or the connection ended.
    bool pull() {
        if (fd < 0 || ended) return false;
        bool any = false;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                // Keep the start for the checks; the rest only needs reading.
                if (received.size() < (1u << 20)) received.append(buf, static_cast<std::size_t>(n));
                any = true;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ended = true;
                return true;
            }
            return any;
        }
    }

    // Writes as much of bytes[from..] as the socket takes now; returns the new offset.
    std::size_t push(std::string_view bytes, std::size_t from) {
        while (fd >= 0 && from < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + from, bytes.size() - from, MSG_NOSIGNAL);
            if (n > 0) {
                from += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            return bytes.size();  // the agent is gone from this connection: drop the rest
        }
        return from;
    }
};

// Writes bytes while running the agent, then keeps running it until the connection has
// been quiet for a little while or the agent ended it, all within a time limit.
inline void feed(inProcessAgent& ag, peer& p, std::string_view bytes) {
    const auto limit = steady_clock::now() + std::chrono::seconds(3);
    std::size_t off = 0;
    auto quietSince = steady_clock::now();
    while (steady_clock::now() < limit) {
        const std::size_t before = off;
        off = p.push(bytes, off);
        ag.step();
        const bool moved = p.pull() || off != before;
        if (p.ended) return;
        if (moved) quietSince = steady_clock::now();
        else if (off == bytes.size() && steady_clock::now() - quietSince > std::chrono::milliseconds(5)) return;
    }
}

// Runs the agent until pred holds; a fault if it does not within the limit.
template <class Pred>
void settle(inProcessAgent& ag, Pred pred, const char* what) {
    const auto limit = steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (steady_clock::now() > limit) fault(what);
        ag.step();
    }
}

// After the peer has gone: no session current, control off, nothing held anywhere, no
// status stream left behind; then the record of inputs starts afresh.
inline void checkSettled(inProcessAgent& ag) {
    settle(ag, [&] { return !ag.s.conn && ag.s.subs.empty(); }, "the agent kept a connection after its peer left");
    if (ag.s.enabled) fault("control stayed on after the session ended");
    if (!ag.s.held.empty() || !ag.s.buttons.empty()) fault("keys or buttons held after the session ended");
    downSet down;
    down.replay(ag.sim.sent);
    if (!down.empty()) fault("a key or button is still down on the desktop");
    ag.sim.sent.clear();
    ag.sim.cursor = {960, 540};
    ag.sim.calls.clear();
}

}  // namespace tandrel::fuzz
