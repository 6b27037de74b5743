#include "peer_rounds.h"

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "measure.h"

namespace bench {
namespace {

// Messages that mean the agent stopped carrying out commands.
void checkAgentText(const frame& f) {
    if (f.opcode == opText &&
        (f.payload.find("paused") != std::string::npos || f.payload.find("kill") != std::string::npos))
        fail("agent took control back during the run: " + f.payload);
}

// Reads what waits on the agent's socket; true when a pong was among it.
bool agentFrames(wsClient& ws) {
    bool pong = false;
    pollfd p{ws.fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        if (!readMore(ws.fd, ws.rbuf)) fail("agent: connection lost");
        frame f;
        while (takeFrame(ws.rbuf, f)) {
            checkAgentText(f);
            if (f.opcode == opPong) pong = true;
        }
    }
    return pong;
}

bool isAgent(peerKind k) { return k == peerKind::agent || k == peerKind::agentPing; }

// A point the pointer is not at, so that the first move is a motion.
pixel awayFrom(pixel cur, pixel want) { return cur == want ? pixel{want.x + 1, want.y} : want; }

struct cpuNow {
    long long peer = 0, x = 0;
};

}  // namespace

latencyFigures peerLatency(peer& p, sseClient& agentStream, observer& obs, int trips, int warmup) {
    session s = openSession(p, agentStream);
    const int w = obs.width, h = obs.height;
    // Two points in turn, so that every move is a motion.
    const pixel a = awayFrom(obs.pointer(), {w / 2 - 100, h / 2});
    const pixel b{w / 2 + 100, h / 2};
    const std::string ping = clientFrame(opPing, "");
    const bool withPing = p.k == peerKind::agentPing;
    std::string bytes[2] = {moveBytes(p.k, a, w, h), moveBytes(p.k, b, w, h)};
    if (withPing)
        for (auto& m : bytes) m += ping;
    latencyFigures r;
    std::vector<double> us, pongUs;
    us.reserve(static_cast<std::size_t>(trips));
    obs.drain();
    for (int i = 0; i < warmup + trips && r.lost <= 20; ++i) {
        const pixel at = i % 2 == 0 ? a : b;
        clk::time_point seen{}, pongAt{};
        bool ponged = false;
        const auto t0 = clk::now();
        sendBytes(s, bytes[i % 2]);
        // A peer started for this round may still be opening its display.
        const int timeoutMs = i == 0 ? 5000 : 1000;
        const bool got = withPing ? obs.waitMotion(at, timeoutMs, seen, s.ws.fd,
                                                   [&] {
                                                       if (!agentFrames(s.ws)) return true;
                                                       pongAt = clk::now();
                                                       ponged = true;
                                                       return false;
                                                   })
                                  : obs.waitMotion(at, timeoutMs, seen);
        if (withPing && !ponged) fail("agent: no pong within a second");
        if (i < warmup) {
            if (!got) fail(p.name + ": a warm-up move was never seen");
            continue;
        }
        ++r.trips;
        if (!got) {
            ++r.lost;
            continue;
        }
        us.push_back(usSince(t0, seen));
        if (withPing) {
            pongUs.push_back(usSince(t0, pongAt));
            if (pongAt < seen) {
                ++r.pongEarly;
                r.pongEarlyMaxUs = std::max(r.pongEarlyMaxUs, usSince(pongAt, seen));
            }
        }
    }
    if (isAgent(p.k)) agentFrames(s.ws);
    closeSession(s, p, agentStream);
    r.p50 = percentile(us, 0.5);
    r.p99 = percentile(us, 0.99);
    r.pongP50 = percentile(pongUs, 0.5);
    r.pongP99 = percentile(pongUs, 0.99);
    return r;
}

throughputFigures peerThroughput(peer& p, sseClient& agentStream, observer& obs, int moves, pid_t xserver) {
    session s = openSession(p, agentStream);
    const int w = obs.width, h = obs.height;
    {
        // One move waited for first: the peer is up and the pointer is off the path below.
        const pixel first = awayFrom(obs.pointer(), {50, 50});
        clk::time_point seen;
        obs.drain();
        sendBytes(s, moveBytes(p.k, first, w, h));
        if (!obs.waitMotion(first, 5000, seen)) fail(p.name + ": its first move was never seen");
    }
    // Along a line, one pixel a move: each move is a motion.
    constexpr int perWrite = 64;
    std::vector<std::string> writes;
    for (int i = 0; i < moves; i += perWrite) {
        std::string chunk;
        for (int j = i; j < std::min(moves, i + perWrite); ++j)
            chunk += moveBytes(p.k, {100 + j % 1000, h / 2 + 100}, w, h);
        writes.push_back(std::move(chunk));
    }
    throughputFigures r;
    r.sent = moves;
    r.pong = isAgent(p.k);
    auto cpu = [&] { return cpuNow{readProcStat(s.pid).runNs, readProcStat(xserver).runNs}; };
    std::atomic<bool> writing{true};
    observer::tally t;
    cpuNow last{};
    const cpuNow c0 = cpu();
    const auto t0 = clk::now();
    std::thread counter([&] {
        auto sampledAt = t0;
        last = c0;
        t = obs.count(moves, writing, 500, 60'000, [&](long seen) {
            // The CPU read often enough that the last motion's sample is at most 2 ms old.
            const auto now = clk::now();
            if (seen == moves || now - sampledAt >= std::chrono::milliseconds(2)) {
                last = cpu();
                sampledAt = now;
            }
        });
    });
    for (const auto& chunk : writes) sendBytes(s, chunk);
    clk::time_point pongAt{};
    if (r.pong) {
        writeAll(s.fd, clientFrame(opPing, ""));
        frame f;
        for (;;) {
            if (!s.ws.next(f)) fail("agent: no pong after the last move");
            checkAgentText(f);
            if (f.opcode == opPong) break;
        }
        pongAt = clk::now();
    }
    writing = false;
    counter.join();
    closeSession(s, p, agentStream);
    r.seen = t.seen;
    if (t.seen == 0) fail(p.name + ": no motion seen in a throughput round");
    r.rate = static_cast<double>(t.seen) / duration<double>(t.last - t0).count();
    r.cpuMsPer1000 = static_cast<double>(last.peer - c0.peer) / 1e6 / moves * 1000;
    r.xMsPer1000 = static_cast<double>(last.x - c0.x) / 1e6 / moves * 1000;
    if (r.pong) r.pongAfterLastMs = msSince(t.last, pongAt);
    return r;
}

}  // namespace bench
