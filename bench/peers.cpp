#include "peers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "measure.h"

namespace bench {
namespace {

// The first line a program prints for its version option, or "unknown".
std::string versionOf(const std::string& program, const char* option) {
    const std::string cmd = "'" + program + "' " + option + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return "unknown";
    char line[256] = {};
    std::string v;
    while (std::fgets(line, sizeof line, f))
        if (v.empty() && line[0] != '\n') v = line;
    ::pclose(f);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v.empty() ? "unknown" : v;
}

// The local addresses a process listens on, from ss.
std::vector<std::string> listenersOf(pid_t pid) {
    std::vector<std::string> out;
    FILE* f = ::popen("ss -ltnpH 2>/dev/null", "r");
    if (!f) fail("cannot run ss");
    char line[512];
    const std::string mark = "pid=" + std::to_string(pid) + ",";
    while (std::fgets(line, sizeof line, f)) {
        const std::string l = line;
        if (l.find(mark) == std::string::npos) continue;
        char state[32], local[128];
        unsigned rq, sq;
        if (std::sscanf(line, "%31s %u %u %127s", state, &rq, &sq, local) == 4) out.emplace_back(local);
    }
    ::pclose(f);
    if (out.empty()) fail("ss shows no listener of process " + std::to_string(pid));
    return out;
}

void put16le(std::string& s, int v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

}  // namespace

peerSet startPeers(const options& o, pid_t agentPid) {
    peerSet s;
    const char* display = std::getenv("DISPLAY");
    if (!display) fail("DISPLAY is not set");
    auto named = [](peerKind k, const char* name) {
        peer p;
        p.k = k;
        p.name = name;
        return p;
    };
    for (const auto& [k, name] : {std::pair{peerKind::agent, "agent"}, std::pair{peerKind::agentPing, "agent, a ping after each move"}}) {
        peer p = named(k, name);
        p.pid = agentPid;
        p.port = agentPort;
        s.peers.push_back(std::move(p));
    }
    for (const auto& [k, mode, name] : {std::tuple{peerKind::xtestMove, "per-move", "XTest client, flush per move"},
                                        std::tuple{peerKind::xtestBurst, "per-burst", "XTest client, flush per burst"}}) {
        peer p = named(k, name);
        p.proc = spawnChild(name, {o.xtestClient, mode}, true, false);
        p.port = readPort(p.proc);
        p.pid = p.proc.pid;
        s.peers.push_back(std::move(p));
    }
    // As a user runs it to let a helper in over an SSH tunnel: 127.0.0.1 only, no password
    // (the tunnel is the gate), kept for session after session, defaults otherwise. Its log
    // goes to a file beside the client.
    {
        peer p = named(peerKind::x11vnc, "x11vnc + RFB client");
        p.proc = spawnChild("x11vnc",
                            {o.x11vnc, "-display", display, "-localhost", "-noipv6", "-rfbportv6", "0", "-nopw", "-forever", "-shared",
                             "-norc", "-o", "build/bench/x11vnc.log"},
                            true, true);
        p.port = readPort(p.proc, "PORT=%u");
        p.pid = p.proc.pid;
        // -localhost alone still listens on ::1 too (x11vnc 0.9.16): hold it to 127.0.0.1.
        for (const std::string& l : listenersOf(p.pid))
            if (l.rfind("127.0.0.1:", 0) != 0) fail("x11vnc listens on " + l + ", not on 127.0.0.1 only");
        s.peers.push_back(std::move(p));
    }
    s.peers.push_back(named(peerKind::xdotool, "xdotool (script on standard input)"));
    s.x11vncVersion = versionOf(o.x11vnc, "-version");
    s.xdotoolVersion = versionOf(o.xdotool, "--version");
    return s;
}

void stopPeers(peerSet& s) {
    for (auto& p : s.peers)
        if (p.proc.pid > 0) stopChild(p.proc);
}

session openSession(peer& p, sseClient& agentStream) {
    session s;
    s.k = p.k;
    s.pid = p.pid;
    switch (p.k) {
        case peerKind::agent:
        case peerKind::agentPing: {
            auto ws = wsConnect(agentPort, agentHost);
            if (!ws) fail("agent refused the control channel");
            s.ws = std::move(*ws);
            frame f;
            if (!s.ws.next(f) || f.opcode != opText || f.payload != "{\"t\":\"hello\"}\n") fail("agent: no hello");
            writeAll(s.ws.fd, clientFrame(opText, R"({"t":"enable"})"));
            if (!agentStream.waitFor("control", 2000)) fail("agent: control did not come on");
            s.fd = s.ws.fd;
            break;
        }
        case peerKind::xtestMove:
        case peerKind::xtestBurst:
            s.fd = dialLoopback(p.port);
            if (s.fd < 0) fail(p.name + " refused the connection");
            break;
        case peerKind::x11vnc:
            s.rfb = std::make_unique<rfbClient>();
            s.rfb->open(p.port);
            s.fd = s.rfb->fd;
            break;
        case peerKind::xdotool:
            s.xdo = spawnChild("xdotool", {"xdotool", "-"}, false, false);
            s.fd = s.xdo.in;
            s.pid = s.xdo.pid;
            p.pid = s.pid;
            break;
    }
    return s;
}

void closeSession(session& s, peer& p, sseClient& agentStream) {
    if (s.pid > 0) p.hwmKb = std::max(p.hwmKb, statusKb(s.pid, "VmHWM"));
    switch (s.k) {
        case peerKind::agent:
        case peerKind::agentPing:
            s.ws.close();
            if (!agentStream.waitFor("idle", 2000)) fail("agent not idle after a round");
            break;
        case peerKind::xtestMove:
        case peerKind::xtestBurst: ::close(s.fd); break;
        case peerKind::x11vnc:
            if (!s.rfb->readerError.empty()) fail("VNC: " + s.rfb->readerError);
            s.rfb->close();
            break;
        case peerKind::xdotool: stopChild(s.xdo); break;
    }
    s.fd = -1;
}

std::string moveBytes(peerKind k, pixel at, int w, int h) {
    switch (k) {
        case peerKind::agent:
        case peerKind::agentPing: {
            // The middle of the pixel: the agent's fraction to 0..65535 and back to pixels
            // truncates twice, and lands on this pixel.
            char b[96];
            std::snprintf(b, sizeof b, R"({"t":"mv","x":%.7f,"y":%.7f})", (at.x + 0.5) / w, (at.y + 0.5) / h);
            return clientFrame(opText, b);
        }
        case peerKind::xtestMove:
        case peerKind::xtestBurst: {
            std::string r;
            put16le(r, at.x);
            put16le(r, at.y);
            return r;
        }
        case peerKind::x11vnc: return rfbPointer(at.x, at.y);
        case peerKind::xdotool: return "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + "\n";
    }
    return {};
}

void sendBytes(session& s, const std::string& bytes) {
    if (s.rfb) {
        s.rfb->write(bytes);
    } else if (s.k == peerKind::xdotool) {
        // A pipe: send() would refuse it.
        for (std::size_t off = 0; off < bytes.size();) {
            const ssize_t n = ::write(s.fd, bytes.data() + off, bytes.size() - off);
            if (n <= 0) fail("xdotool stopped reading its script");
            off += static_cast<std::size_t>(n);
        }
    } else {
        writeAll(s.fd, bytes);
    }
}

}  // namespace bench
