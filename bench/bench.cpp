// The agent's benchmark, and the native TCP echo server it uses as the floor.
//
//   tandrel-bench tcp-echo                 echo server on 127.0.0.1, prints "port N"
//   tandrel-bench run --agent PATH --ws-echo PATH.mjs --out FILE [--rounds N]
//                     [--cpu-seconds S] [--pid-file FILE] [--commit TEXT] [--x11 | --wayland]
//   tandrel-bench load [--trips N] [--messages N]    drives an agent already running,
//                     e.g. one under valgrind --tool=callgrind
//   tandrel-bench tasks --agent PATH [--real]   only the longest task per kind of command
//                     (--real: an agent of a real desktop, started with no browser on PATH)
//
// One client, raw blocking sockets, drives the Linux agent over its real WebSocket and, in
// the same run, the two baselines with the same bytes: a raw TCP ping-pong against the
// native echo server and an npm "ws" echo server. Every loop is bounded in count, every
// socket read in time, and the whole run by an alarm; children are stopped by their pid.
//
// This file runs the benchmark: the command line, the order of the measurements, and the
// writing of the report. The parts: children (processes), client (sockets, WebSocket
// framing, status streams), measure (the measurements), baselines, longest_task (the
// longest handler per kind of command), report.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "baselines.h"
#include "children.h"
#include "client.h"
#include "longest_task.h"
#include "measure.h"
#include "observer.h"
#include "peer_rounds.h"
#include "peers.h"
#include "report.h"

namespace bench {
namespace {

options parse(int argc, char** argv) {
    options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--agent") o.agent = val();
        else if (a == "--ws-echo") o.wsEcho = val();
        else if (a == "--beast-echo") o.beastEcho = val();
        else if (a == "--out") o.out = val();
        else if (a == "--rounds") o.rounds = std::stoi(val());
        else if (a == "--cpu-seconds") o.cpuSeconds = std::stoi(val());
        else if (a == "--trips") o.trips = std::stoi(val());
        else if (a == "--messages") o.messages = std::stoi(val());
        else if (a == "--pid-file") pidFile = val();
        else if (a == "--commit") o.commit = val();
        else if (a == "--x11") o.x11 = true;
        else if (a == "--wayland") o.wayland = true;
        else if (a == "--xtest-client") o.xtestClient = val();
        else if (a == "--x11vnc") o.x11vnc = val();
        else if (a == "--xserver-pid") o.xserverPid = std::stoi(val());
        else if (a == "--moves") o.moves = std::stoi(val());
        else fail("unknown option " + a);
    }
    if (o.agent.empty() || o.out.empty()) fail("--agent and --out are required");
    if (o.x11 && o.wayland) fail("--x11 and --wayland exclude each other");
    if (!o.x11 && o.wsEcho.empty()) fail("--ws-echo is required");
    if (o.x11 && (o.xtestClient.empty() || o.x11vnc.empty() || o.xserverPid <= 0))
        fail("--x11 needs --xtest-client, --x11vnc and --xserver-pid");
    if (o.rounds < 1 || o.rounds > 50 || o.cpuSeconds < 1 || o.cpuSeconds > 600 || o.trips < 100 ||
        o.trips > 1'000'000 || o.messages < 1000 || o.messages > 5'000'000 || o.moves < 1000 || o.moves > 1'000'000)
        fail("option out of range");
    return o;
}

// The simulated agent (or the Wayland one) against its baselines: a TCP echo, an npm ws echo, a Beast echo.
void baselineRounds(const options& o, agentProc& a, results& res) {
    baselines bl = startBaselines(o.wsEcho, o.beastEcho);
    const std::vector<target>& targets = bl.targets;
    std::vector<std::vector<double>> p50(targets.size()), p99(targets.size()), rate(targets.size());
    long acts = 0;
    for (int r = 0; r < o.rounds; ++r) {
        std::printf("latency round %d/%d\n", r + 1, o.rounds);
        std::fflush(stdout);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const latencyRound lr = latency(targets[i], &a.keepAlive, o.trips, o.trips / 20, acts);
            p50[i].push_back(lr.p50);
            p99[i].push_back(lr.p99);
            if (targets[i].k == kind::agent && !a.keepAlive.waitFor("idle", 1000)) fail("agent not idle after a round");
        }
    }
    for (int r = 0; r < o.rounds; ++r) {
        std::printf("throughput round %d/%d\n", r + 1, o.rounds);
        std::fflush(stdout);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].k == kind::tcpFloor) continue;
            rate[i].push_back(throughput(targets[i], &a.keepAlive, o.messages, acts));
            if (targets[i].k == kind::agent && !a.keepAlive.waitFor("idle", 1000)) fail("agent not idle after a round");
        }
    }
    stopBaselines(bl);
    res.p50 = std::move(p50);
    res.p99 = std::move(p99);
    res.rate = std::move(rate);
}

// The X11 agent against its peers (peers.h), each round touching every peer in turn, the
// order turned by one each round so that no peer always comes first after another.
void peerRounds(const options& o, agentProc& a, results& res) {
    observer obs;
    obs.open();
    peerSet ps = startPeers(o, a.c.pid);
    res.x11vncVersion = ps.x11vncVersion;
    res.xdotoolVersion = ps.xdotoolVersion;
    const std::size_t n = ps.peers.size();
    res.peers.resize(n);
    for (std::size_t i = 0; i < n; ++i) res.peers[i].name = ps.peers[i].name, res.peers[i].k = ps.peers[i].k;
    for (int r = 0; r < o.rounds; ++r) {
        res.roundLoads.push_back(loadAverage());
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = (j + static_cast<std::size_t>(r)) % n;
            peer& p = ps.peers[i];
            std::printf("round %d/%d: %s\n", r + 1, o.rounds, p.name.c_str());
            std::fflush(stdout);
            res.peers[i].lat.push_back(peerLatency(p, a.keepAlive, obs, o.trips, o.trips / 20));
            if (p.k != peerKind::agentPing)
                res.peers[i].thr.push_back(peerThroughput(p, a.keepAlive, obs, o.moves, o.xserverPid));
        }
    }
    for (std::size_t i = 0; i < n; ++i) res.peers[i].hwmKb = ps.peers[i].hwmKb;
    stopPeers(ps);
    obs.close();
}

int runBench(const options& o) {
    results res;
    res.o = o;
    const std::string loadBefore = loadAverage();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGALRM, onAlarm);
    ::alarm(static_cast<unsigned>(1200 + 2 * o.cpuSeconds));

    std::printf("start-up: %d fresh agents\n", o.rounds);
    std::fflush(stdout);
    std::vector<double> startMs;
    for (int r = 0; r < o.rounds; ++r) {
        agentProc a = startAgent(o.agent, o.x11 || o.wayland);
        startMs.push_back(a.startMs);
        a.keepAlive.close();
        stopChild(a.c);
    }

    // One agent for the rest: memory and broadcast first, then the idle windows, then the
    // latency and throughput rounds (those grow the simulated desktop's record of inputs).
    agentProc a = startAgent(o.agent, o.x11 || o.wayland);
    const pid_t pid = a.c.pid;
    const long rssStartKb = statusKb(pid, "VmRSS");

    std::printf("64 status streams and one control session\n");
    std::fflush(stdout);
    auto wsOpt = wsConnect(agentPort, agentHost);
    if (!wsOpt) fail("agent refused the control channel");
    wsClient ws = std::move(*wsOpt);
    {
        frame f;
        if (!ws.next(f) || f.payload != "{\"t\":\"hello\"}\n") fail("agent: no hello");
    }
    if (!a.keepAlive.waitFor("linked", 1000)) fail("state did not become linked");
    std::vector<sseClient> streams(64);
    for (auto& s : streams) {
        if (!s.open()) fail("status stream refused");
        if (!s.waitFor("linked", 1000)) fail("status stream: first event is not linked");
    }
    const int broadcastCount = std::max(20, 4 * o.rounds);
    const std::vector<double> bcast = broadcastRounds(a.keepAlive, streams, ws, broadcastCount);
    const long hwm64Kb = statusKb(pid, "VmHWM");
    const long rss64Kb = statusKb(pid, "VmRSS");
    for (auto& s : streams) s.close();

    // Control is off now (the rounds end with "disable"); the session stays linked.
    const long tck = ::sysconf(_SC_CLK_TCK);
    std::printf("CPU: %d s with control off, %d s with control on\n", o.cpuSeconds, o.cpuSeconds);
    std::fflush(stdout);
    ::usleep(500'000);
    auto cpuWindow = [&](int seconds) {
        const procStat s0 = readProcStat(pid);
        const auto t0 = clk::now();
        for (int i = 0; i < seconds * 10; ++i) {
            ::usleep(100'000);
            a.keepAlive.drain();
        }
        const procStat s1 = readProcStat(pid);
        const double wall = duration<double>(clk::now() - t0).count();
        const double tickPct = 100.0 * static_cast<double>(s1.ticks - s0.ticks) / static_cast<double>(tck) / wall;
        const double nsPct = 100.0 * static_cast<double>(s1.runNs - s0.runNs) / 1e9 / wall;
        return std::pair{tickPct, nsPct};
    };
    const auto cpuOff = cpuWindow(o.cpuSeconds);
    writeAll(ws.fd, clientFrame(opText, R"({"t":"enable"})"));
    if (!a.keepAlive.waitFor("control", 1000)) fail("control did not come on");
    const auto cpuOn = cpuWindow(o.cpuSeconds);
    writeAll(ws.fd, clientFrame(opText, R"({"t":"disable"})"));
    if (!a.keepAlive.waitFor("linked", 1000)) fail("control did not go off");
    ws.close();
    if (!a.keepAlive.waitFor("idle", 1000)) fail("state did not return to idle");

    if (o.x11) peerRounds(o, a, res);
    else baselineRounds(o, a, res);
    const long hwmEndKb = statusKb(pid, "VmHWM");
    const long rssEndKb = statusKb(pid, "VmRSS");
    {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) fail("agent exited during the run");
    }
    a.keepAlive.close();
    stopChild(a.c);
    res.tasks = longestTasks(o.agent, o.x11 || o.wayland);

    res.loadBefore = loadBefore;
    res.startMs = std::move(startMs);
    res.bcast = std::move(bcast);
    res.cpuOff = cpuOff;
    res.cpuOn = cpuOn;
    res.rssStartKb = rssStartKb;
    res.hwm64Kb = hwm64Kb;
    res.rss64Kb = rss64Kb;
    res.hwmEndKb = hwmEndKb;
    res.rssEndKb = rssEndKb;
    res.tck = tck;
    const std::string md = o.x11 ? reportX11(res) : report(res);
    std::ofstream out(o.out, std::ios::trunc);
    out << md;
    out.close();
    std::fputs(md.c_str(), stdout);
    return 0;
}

// Drives an agent that is already running (under a profiler, say): round trips, then
// back-to-back commands, on one session.
int loadAgent(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int trips = 2000, messages = 20000;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--trips") trips = std::stoi(argv[i + 1]);
        else if (a == "--messages") messages = std::stoi(argv[i + 1]);
        else fail("unknown option " + a);
    }
    sseClient keepAlive;
    for (int i = 0; !keepAlive.open(); ++i) {
        if (i > 600) fail("no agent answers on 127.0.0.1:47831");
        keepAlive.close();
        keepAlive.buf.clear();
        ::usleep(100'000);
    }
    const target agentTarget{kind::agent, "agent", agentPort};
    long acts = 0;
    const latencyRound lr = latency(agentTarget, &keepAlive, trips, 0, acts);
    std::printf("round trip p50 %.1f us p99 %.1f us\n", lr.p50, lr.p99);
    if (!keepAlive.waitFor("idle", 5000)) fail("agent not idle");
    std::printf("throughput %.0f messages/s\n", throughput(agentTarget, &keepAlive, messages, acts));
    return 0;
}

// Only the longest task per kind of command, as a table on standard output.
int longestTasksOnly(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGALRM, onAlarm);
    ::alarm(600);
    results res;
    bool real = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--agent" && i + 1 < argc) res.o.agent = argv[++i];
        else if (a == "--real") real = true;
        else fail("unknown option " + a);
    }
    if (res.o.agent.empty()) fail("--agent is required");
    res.tasks = longestTasks(res.o.agent, real);
    std::fputs(tasksSection(res).c_str(), stdout);
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tcp-echo") return tcpEchoServer();
    if (mode == "run") return runBench(parse(argc, argv));
    if (mode == "load") return loadAgent(argc, argv);
    if (mode == "tasks") return longestTasksOnly(argc, argv);
    std::fprintf(stderr,
                 "usage: %s tcp-echo\n       %s run --agent PATH --ws-echo PATH.mjs --out FILE [--rounds N] "
                 "[--cpu-seconds S] [--trips N] [--messages N] [--pid-file FILE] [--commit TEXT] [--x11 | --wayland]\n"
                 "       %s load [--trips N] [--messages N]   (against an agent already running)\n"
                 "       %s tasks --agent PATH [--real]\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
