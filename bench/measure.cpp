#include "measure.h"

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

procStat readProcStat(pid_t pid) {
    procStat r;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = all.rfind(')');
    if (close == std::string::npos) fail("cannot read /proc stat");
    std::istringstream in(all.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string w; in >> w;) fields.push_back(w);
    // fields[0] is field 3 (state); utime is field 14, stime field 15.
    r.ticks = std::stol(fields.at(11)) + std::stol(fields.at(12));
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(taskDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream s(taskDir + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (s >> ns) r.runNs += ns;
        }
        ::closedir(d);
    }
    return r;
}

long statusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

agentProc startAgent(const std::string& path, bool noBrowser, const std::vector<std::string>& args,
                     const std::string& errFile) {
    if (int fd = dialLoopback(agentPort); fd >= 0) {
        ::close(fd);
        std::system("ss -tanp >&2");
        fail("127.0.0.1:47831 is already taken: another agent is running");
    }
    std::vector<std::string> env;
    if (noBrowser) env.push_back("PATH=/nonexistent");
    agentProc a;
    const auto t0 = clk::now();
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    a.c = spawnChild("agent", argv, false, true, env, errFile);
    const auto end = t0 + std::chrono::seconds(10);
    for (;;) {
        if (a.keepAlive.open()) break;
        a.keepAlive.close();
        a.keepAlive.buf.clear();
        if (clk::now() > end) fail("agent did not answer within 10 s");
        int status;
        if (::waitpid(a.c.pid, &status, WNOHANG) == a.c.pid) fail("agent exited at start");
        ::usleep(100);
    }
    a.startMs = msSince(t0, clk::now());
    if (!a.keepAlive.waitFor("idle", 2000)) fail("first status event is not idle");
    return a;
}

namespace {

// The bytes of one round trip: a move command and a ping behind it.
const std::string& tripBytes() {
    static const std::string b = clientFrame(opText, mvCommand) + clientFrame(opPing, "");
    return b;
}

struct connection {
    wsClient ws;  // for the tcp floor only fd and rbuf are used
};

connection connectTarget(const target& t, sseClient* agentStream) {
    connection c;
    if (t.k == kind::tcpFloor) {
        c.ws.fd = dialLoopback(t.port);
        if (c.ws.fd < 0) fail("tcp echo refused");
        return c;
    }
    auto ws = wsConnect(t.port, t.k == kind::agent ? agentHost : "127.0.0.1:" + std::to_string(t.port));
    if (!ws) fail(t.name + " refused the connection");
    c.ws = std::move(*ws);
    if (t.k == kind::agent) {
        frame f;
        if (!c.ws.next(f) || f.opcode != opText || f.payload != "{\"t\":\"hello\"}\n") fail("agent: no hello");
        writeAll(c.ws.fd, clientFrame(opText, R"({"t":"enable"})"));
        // Commands count only once control is on: wait for the state to say so.
        if (!agentStream->waitFor("control", 2000)) fail("agent: control did not come on");
        // More than 400 ms since the last command, so the first one here is answered with
        // an activity notice: the proof that commands are carried out, not dropped.
        ::usleep(450'000);
    }
    return c;
}

// Messages that mean the agent stopped carrying out commands.
void checkAgentText(const frame& f) {
    if (f.payload.find("paused") != std::string::npos || f.payload.find("kill") != std::string::npos)
        fail("agent took control back during the run: " + f.payload);
}

// One round trip: write the bytes, wait for the reply that proves they were handled.
double roundTrip(connection& c, const target& t, long& acts) {
    const std::string& bytes = tripBytes();
    const auto t0 = clk::now();
    writeAll(c.ws.fd, bytes);
    if (t.k == kind::tcpFloor) {
        while (c.ws.rbuf.size() < bytes.size())
            if (!readMore(c.ws.fd, c.ws.rbuf)) fail("tcp echo: no answer");
        const auto t1 = clk::now();
        if (c.ws.rbuf.compare(0, bytes.size(), bytes) != 0) fail("tcp echo: wrong bytes");
        c.ws.rbuf.erase(0, bytes.size());
        return usSince(t0, t1);
    }
    frame f;
    bool echoed = t.k == kind::agent;
    for (;;) {
        if (!c.ws.next(f)) fail(t.name + ": connection lost");
        if (f.opcode == opPong) break;
        if (f.opcode != opText) fail(t.name + ": unexpected frame");
        if (t.k == kind::agent) {
            checkAgentText(f);
            ++acts;
        } else if (f.payload == mvCommand) {
            echoed = true;
        }
    }
    const auto t1 = clk::now();
    if (!echoed) fail(t.name + ": pong before the echo");
    return usSince(t0, t1);
}

}  // namespace

latencyRound latency(const target& t, sseClient* agentStream, int trips, int warmup, long& totalActs) {
    long acts = 0;
    connection c = connectTarget(t, agentStream);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(trips));
    for (int i = 0; i < warmup; ++i) roundTrip(c, t, acts);
    for (int i = 0; i < trips; ++i) us.push_back(roundTrip(c, t, acts));
    c.ws.close();
    if (t.k == kind::agent && acts == 0) fail("agent sent no activity notice: commands were not carried out");
    totalActs += acts;
    return {percentile(us, 0.5), percentile(us, 0.99)};
}

double throughput(const target& t, sseClient* agentStream, int n, long& acts) {
    connection c = connectTarget(t, agentStream);
    const std::string one = clientFrame(opText, mvCommand);
    std::string batch;
    constexpr int perWrite = 64;
    for (int i = 0; i < perWrite; ++i) batch += one;

    std::atomic<bool> ok{false};
    clk::time_point done{};
    long texts = 0;
    std::string why;
    std::thread reader([&] {
        frame f;
        long echoes = 0;
        while (c.ws.next(f)) {
            if (f.opcode == opText) {
                ++texts;
                if (t.k == kind::agent) {
                    if (f.payload.find("paused") != std::string::npos || f.payload.find("kill") != std::string::npos) {
                        why = "agent took control back: " + f.payload;
                        return;
                    }
                } else if (++echoes == n) {
                    done = clk::now();
                    ok = true;
                    return;
                }
            } else if (f.opcode == opPong && t.k == kind::agent) {
                done = clk::now();
                ok = true;
                return;
            }
        }
        why = "connection lost or timed out";
    });
    const auto t0 = clk::now();
    int sent = 0;
    while (sent + perWrite <= n) {
        writeAll(c.ws.fd, batch);
        sent += perWrite;
    }
    for (; sent < n; ++sent) writeAll(c.ws.fd, one);
    if (t.k == kind::agent) writeAll(c.ws.fd, clientFrame(opPing, ""));
    reader.join();
    c.ws.close();
    if (!ok) fail(t.name + " throughput: " + why);
    if (t.k == kind::agent) {
        // At least one activity notice per 400 ms proves the commands were carried out,
        // not dropped.
        if (texts == 0) fail("agent sent no activity notice: commands were not carried out");
        acts += texts;
    }
    return n / duration<double>(done - t0).count();
}

std::vector<double> broadcastRounds(sseClient& keepAlive, std::vector<sseClient>& streams, wsClient& ws, int rounds) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const bool on = r % 2 == 0;
        const std::string name = on ? "control" : "linked";
        for (auto& s : streams) s.drain();
        // Start at a different point of the watcher's period each round.
        ::usleep(static_cast<useconds_t>(7'000 + (r * 11'000) % 30'000));
        const auto t0 = clk::now();
        writeAll(ws.fd, clientFrame(opText, on ? R"({"t":"enable"})" : R"({"t":"disable"})"));
        std::vector<bool> got(streams.size(), false);
        std::size_t left = streams.size();
        clk::time_point last = t0;
        const auto end = t0 + std::chrono::seconds(2);
        std::vector<pollfd> fds(streams.size());
        while (left > 0 && clk::now() < end) {
            for (std::size_t i = 0; i < streams.size(); ++i) fds[i] = {streams[i].fd, POLLIN, 0};
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            const auto now = clk::now();
            for (std::size_t i = 0; i < streams.size(); ++i) {
                if (!(fds[i].revents & POLLIN) || got[i]) continue;
                if (!readMore(streams[i].fd, streams[i].buf)) fail("status stream closed");
                if (streams[i].take(name)) {
                    got[i] = true;
                    --left;
                    last = now;
                }
            }
        }
        if (left > 0) fail(std::to_string(left) + " status streams missed \"" + name + "\"");
        ms.push_back(msSince(t0, last));
        if (!keepAlive.waitFor(name, 1000)) fail("keep-alive stream missed " + name);
    }
    return ms;
}

}  // namespace bench
