// The X11 agent's report: the agent beside its peers, measured in the same run.
#include <cstdlib>
#include <functional>
#include <sstream>

#include "report.h"

namespace bench {
namespace {

using peerResult = results::peerResult;

const peerResult* find(const results& r, peerKind k) {
    for (const auto& p : r.peers)
        if (p.k == k) return &p;
    return nullptr;
}

template <class T, class F>
std::vector<double> each(const std::vector<T>& v, F f) {
    std::vector<double> out;
    for (const auto& x : v) out.push_back(f(x));
    return out;
}

double med(const std::vector<double>& v) { return spreadOf(v).median; }

struct peerMedians {
    double p50 = 0, p99 = 0, rate = 0, cpu = 0;
};

peerMedians mediansOf(const peerResult& p) {
    return {med(each(p.lat, [](const latencyFigures& l) { return l.p50; })),
            med(each(p.lat, [](const latencyFigures& l) { return l.p99; })),
            med(each(p.thr, [](const throughputFigures& t) { return t.rate; })),
            med(each(p.thr, [](const throughputFigures& t) { return t.cpuMsPer1000; }))};
}

}  // namespace

std::string reportX11(const results& r) {
    const options& o = r.o;
    const char* display = std::getenv("DISPLAY");
    std::ostringstream md;
    md << "# Benchmark results: the X11 agent and its peers\n\n"
       << "Written by `X11=1 bash bench/run.sh` (bench/bench.cpp); figures are medians of " << o.rounds
       << " interleaved rounds with (min – max).\n\n"
       << machineSection(r)
       << "- X server: a private Xvfb (1280x800x24) with openbox, DISPLAY=" << (display ? display : "unset") << "\n"
       << "- x11vnc: " << r.x11vncVersion << "; xdotool: " << r.xdotoolVersion << "\n"
       << "- load average as each round began:";
    for (std::size_t i = 0; i < r.roundLoads.size(); ++i) md << (i ? "; " : " ") << r.roundLoads[i];
    md << "\n\n"
       << "## The peers\n\n"
       << "Each round gives every peer a latency round and a throughput round, in an order turned by one "
          "each round. Every move goes to a new place, so each is one motion; an observer (bench/observer.cpp, "
          "an X client of the benchmark's own with an input-only window over the screen) reads every "
          "MotionNotify the X server sends, on the benchmark's clock.\n\n"
       << "- **agent**: one `mv` text message per move over the agent's WebSocket, control enabled;\n"
       << "- **agent, a ping after each move**: the same, each move followed by a ping, to time the pong;\n"
       << "- **XTest client** (bench/xtest_client.c): 4 bytes per move over loopback TCP, one "
          "`XTestFakeMotionEvent` each, written to the X server with an `XFlush` per move, or one `XFlush` per "
          "read (per burst): the X server's own limit;\n"
       << "- **x11vnc** on 127.0.0.1 only (`-localhost -noipv6 -rfbportv6 0 -nopw -forever -shared`, checked with `ss`; defaults otherwise), "
          "driven by the benchmark's RFB 3.8 client (bench/rfb.cpp): one PointerEvent per move, Raw updates "
          "asked for again after each one arrives, as a viewer does;\n"
       << "- **xdotool**: one `mousemove X Y` line per move on the standard input of `xdotool -`, started "
          "for each round.\n\n";

    md << "## Latency (µs): one move written, until the observer reads its motion\n\n"
       << o.trips << " moves per round, one at a time, after " << o.trips / 20
       << " untimed ones. A move not seen within a second counts as lost.\n\n"
       << "| peer | p50 | p99 | moves lost |\n|---|---|---|---|\n";
    for (const auto& p : r.peers) {
        long lost = 0, trips = 0;
        for (const auto& l : p.lat) lost += l.lost, trips += l.trips;
        md << "| " << p.name << " | " << fmtSpread(spreadOf(each(p.lat, [](const latencyFigures& l) { return l.p50; })))
           << " | " << fmtSpread(spreadOf(each(p.lat, [](const latencyFigures& l) { return l.p99; }))) << " | "
           << lost << " of " << trips << " |\n";
    }
    md << "\n## Throughput: " << o.moves << " moves back to back, 64 to a write\n\n"
       << "Motions seen per second, from the first write to the last motion the observer read. CPU is the "
          "peer's own (all its threads, schedstat), and the X server's in the same window, per 1,000 moves "
          "sent; peak RSS is the peer's VmHWM after its rounds.\n\n"
       << "| peer | motions/s | seen of sent | CPU ms per 1,000 moves | X server CPU ms per 1,000 moves | "
          "peak RSS (KiB) |\n|---|---|---|---|---|---|\n";
    for (const auto& p : r.peers) {
        if (p.thr.empty()) continue;
        long seen = 0, sent = 0;
        for (const auto& t : p.thr) seen += t.seen, sent += t.sent;
        md << "| " << p.name << " | " << fmtSpread(spreadOf(each(p.thr, [](const throughputFigures& t) { return t.rate; })), 0)
           << " | " << seen << " of " << sent << " | "
           << fmtSpread(spreadOf(each(p.thr, [](const throughputFigures& t) { return t.cpuMsPer1000; })), 2) << " | "
           << fmtSpread(spreadOf(each(p.thr, [](const throughputFigures& t) { return t.xMsPer1000; })), 2) << " | "
           << p.hwmKb << " |\n";
    }

    const peerResult* agent = find(r, peerKind::agent);
    const peerResult* ping = find(r, peerKind::agentPing);
    if (ping && agent) {
        long early = 0, trips = 0;
        double earlyMax = 0;
        for (const auto& l : ping->lat) early += l.pongEarly, trips += l.trips, earlyMax = std::max(earlyMax, l.pongEarlyMaxUs);
        md << "\n## What the agent's pong says\n\n"
           << "| figure | value |\n|---|---|\n"
           << "| a move and a ping: the pong (µs), p50 | "
           << fmtSpread(spreadOf(each(ping->lat, [](const latencyFigures& l) { return l.pongP50; }))) << " |\n"
           << "| a move and a ping: the pong (µs), p99 | "
           << fmtSpread(spreadOf(each(ping->lat, [](const latencyFigures& l) { return l.pongP99; }))) << " |\n"
           << "| trips whose pong came before the observer had the motion | " << early << " of " << trips;
        if (early) md << " (the motion at most " << fmt(earlyMax, 1) << " µs after the pong)";
        md << " |\n"
           << "| a burst: the pong after the last move, less the last motion seen (ms; negative: before it) | "
           << fmtSpread(spreadOf(each(agent->thr, [](const throughputFigures& t) { return t.pongAfterLastMs; })), 3)
           << " |\n";
    }

    md << "\n## The agent's own figures\n\n" << agentSection(r) << tasksSection(r);

    const peerResult* xtMove = find(r, peerKind::xtestMove);
    const peerResult* xtBurst = find(r, peerKind::xtestBurst);
    const peerResult* vnc = find(r, peerKind::x11vnc);
    const peerResult* xdo = find(r, peerKind::xdotool);
    if (agent && xtMove && xtBurst && vnc) {
        const peerMedians a = mediansOf(*agent), m = mediansOf(*xtMove), b = mediansOf(*xtBurst), v = mediansOf(*vnc);
        const long hwmKb = std::max(r.hwm64Kb, r.hwmEndKb);
        auto row = [&](const std::string& what, const std::string& measured, bool met) {
            md << "| " << what << " | " << measured << " | " << verdict(met) << " |\n";
        };
        md << "## Targets (ratios of medians from this run)\n\n"
           << "| target | measured | verdict |\n|---|---|---|\n";
        row("latency p50 ≤ 1.25 × the XTest client's (flush per move)", fmt(a.p50 / m.p50, 2) + " ×", a.p50 <= 1.25 * m.p50);
        row("latency p99 ≤ 1.25 × the XTest client's (flush per move)", fmt(a.p99 / m.p99, 2) + " ×", a.p99 <= 1.25 * m.p99);
        row("throughput ≥ 0.8 × the XTest client's (flush per burst)", fmt(a.rate / b.rate, 2) + " ×", a.rate >= 0.8 * b.rate);
        row("latency p50 below x11vnc's", fmt(a.p50 / v.p50, 2) + " ×", a.p50 < v.p50);
        row("latency p99 below x11vnc's", fmt(a.p99 / v.p99, 2) + " ×", a.p99 < v.p99);
        row("throughput above x11vnc's", fmt(a.rate / v.rate, 2) + " ×", a.rate > v.rate);
        row("CPU per move below x11vnc's", fmt(a.cpu / v.cpu, 2) + " × (" + fmt(a.cpu, 2) + " against " + fmt(v.cpu, 2) + " ms per 1,000)", a.cpu < v.cpu);
        row("CPU with control off < 0.1 %", fmt(r.cpuOff.first, 3) + " %", r.cpuOff.first < 0.1);
        row("CPU with control on, no commands < 0.5 %", fmt(r.cpuOn.first, 3) + " %", r.cpuOn.first < 0.5);
        row("peak RSS (VmHWM, the larger of the two readings) ≤ 12 MB (12288 KiB)", std::to_string(hwmKb) + " KiB",
            hwmKb > 0 && hwmKb <= 12 * 1024);
        md << "\nOther ratios: agent / XTest client flushing once per burst: p50 " << fmt(a.p50 / b.p50, 2) << " ×, p99 "
           << fmt(a.p99 / b.p99, 2) << " ×; agent throughput / XTest client flushing per move "
           << fmt(a.rate / m.rate, 2) << " ×; agent CPU per move / XTest client's (per burst) " << fmt(a.cpu / b.cpu, 2) << " ×";
        if (xdo) {
            const peerMedians x = mediansOf(*xdo);
            md << "; agent / xdotool: p50 " << fmt(a.p50 / x.p50, 2) << " ×, p99 " << fmt(a.p99 / x.p99, 2)
               << " ×, throughput " << fmt(a.rate / x.rate, 2) << " ×, CPU per move " << fmt(a.cpu / x.cpu, 2) << " ×";
        }
        md << ".\n";
    }
    return md.str();
}

}  // namespace bench
