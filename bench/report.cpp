#include "report.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "measure.h"

namespace bench {
namespace {

std::string firstLine(const std::string& path, const std::string& key) {
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) {
            const auto colon = line.find(':');
            auto v = line.substr(colon + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "unknown";
}

}  // namespace

spread spreadOf(const std::vector<double>& v) {
    if (v.empty()) return {};
    return {percentile(v, 0.5), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

std::string fmtSpread(const spread& s, int decimals) {
    return fmt(s.median, decimals) + " (" + fmt(s.min, decimals) + " – " + fmt(s.max, decimals) + ")";
}

std::string fmt(double v, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

std::string machineSection(const results& r) {
    utsname u{};
    ::uname(&u);
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
    std::ostringstream md;
    md << "## Machine\n\n"
       << "- nproc: " << std::thread::hardware_concurrency() << "\n"
       << "- CPU: " << firstLine("/proc/cpuinfo", "model name") << "\n"
       << "- kernel: " << u.sysname << " " << u.release << " " << u.machine << "\n"
       << "- date: " << date << "\n"
       << "- load average (1, 5, 15 min) at the start: " << r.loadBefore << "; at the end: " << loadAverage()
       << " (other work on the machine shows here: figures taken under load are noisier)\n"
       << "- agent: " << r.o.agent << " (commit " << r.o.commit << ")\n";
    if (r.o.wayland) {
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        md << "- compositor: a private headless mutter (1280x800, no X11) with PipeWire and WirePlumber "
              "on a private session bus, WAYLAND_DISPLAY="
           << (wl ? wl : "unset")
           << "; each mv is a NotifyPointerMotionAbsolute D-Bus call on mutter's remote-desktop "
              "session, and the watcher reads the pointer from the screen-cast stream's cursor metadata\n";
    }
    return md.str();
}

std::string agentSection(const results& r) {
    const spread st = spreadOf(r.startMs), bc = spreadOf(r.bcast);
    std::ostringstream md;
    md << "| figure | value |\n|---|---|\n"
       << "| process start to the listener answering GET /events (ms) | " << fmtSpread(st, 2) << " |\n"
       << "| enable/disable to all 64 status streams notified (ms), " << r.bcast.size() << " rounds | "
       << fmtSpread(bc, 1) << " |\n"
       << "| CPU over " << r.o.cpuSeconds << " s, control off (session linked, one status stream): utime+stime | "
       << fmt(r.cpuOff.first, 3) << " % (schedstat " << fmt(r.cpuOff.second, 4) << " %) |\n"
       << "| CPU over " << r.o.cpuSeconds << " s, control on, no commands: utime+stime | " << fmt(r.cpuOn.first, 3)
       << " % (schedstat " << fmt(r.cpuOn.second, 4) << " %) |\n"
       << "| VmRSS at start (KiB) | " << r.rssStartKb << " |\n"
       << "| VmHWM with one control session and 64 status streams (KiB) | " << r.hwm64Kb << " (VmRSS " << r.rss64Kb
       << ") |\n"
       << "| VmHWM / VmRSS after the rounds (KiB) | " << r.hwmEndKb << " / " << r.rssEndKb << " |\n\n"
       << "CPU percentages are of one core; utime+stime has a resolution of 1/" << r.tck
       << " s, the schedstat figure sums the threads' run time in ns.\n\n";
    return md.str();
}

std::string tasksSection(const results& r) {
    std::ostringstream md;
    md << "## The longest task per kind of command\n\n"
       << "A fresh agent with `-debug` for each kind: the commands sent with control on, a ping, `/quit`, and the "
          "longest time that one handler held the agent's thread in its whole life, as it logs it on the way out "
          "(start-up included: the first row). Target: at most 5 ms.\n\n"
       << "| commands | longest task (ms) | verdict |\n|---|---|---|\n";
    for (const taskFigure& t : r.tasks)
        md << "| " << t.command << " | " << fmt(t.ms, 3) << " | " << verdict(t.ms <= 5.0) << " |\n";
    md << "\n";
    return md.str();
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string report(const results& r) {
    const options& o = r.o;
    const auto& p50 = r.p50;
    const auto& p99 = r.p99;
    const auto& rate = r.rate;
    const std::size_t targetCount = p50.size();

    // Ratios of medians, each against the baseline measured in the same run.
    const spread aP50 = spreadOf(p50[0]), aP99 = spreadOf(p99[0]);
    const spread wP50 = spreadOf(p50[1]), wP99 = spreadOf(p99[1]);
    const spread tP50 = spreadOf(p50[2]), tP99 = spreadOf(p99[2]);
    const spread aRate = spreadOf(rate[0]), wRate = spreadOf(rate[1]);
    const double bcastMax = spreadOf(r.bcast).max;
    const double p50VsFloor = aP50.median / tP50.median;
    const double p99VsWs = aP99.median / wP99.median;
    const double rateVsWs = aRate.median / wRate.median;

    std::ostringstream md;
    md << (o.wayland ? "# Benchmark results: the Wayland agent on headless mutter\n\n" : "# Benchmark results\n\n")
       << "Written by `" << (o.wayland ? "WAYLAND=1 " : "")
       << "bash bench/run.sh` (bench/bench.cpp); figures are medians of " << o.rounds
       << " rounds with (min – max).\n\n"
       << machineSection(r) << "\n"
       << "## Round trip (µs): one mv command and a ping behind it, until the pong\n\n"
       << "Baselines get the same bytes: the TCP floor echoes them, the ws echo server echoes "
          "the text message and answers the ping. " << o.trips << " round trips per round after "
       << o.trips / 20 << " warm-up trips, one connection per round.\n\n"
       << "| target | p50 | p99 |\n|---|---|---|\n"
       << "| agent | " << fmtSpread(aP50) << " | " << fmtSpread(aP99) << " |\n"
       << "| ws echo (npm ws) | " << fmtSpread(wP50) << " | " << fmtSpread(wP99) << " |\n"
       << "| TCP floor (native echo) | " << fmtSpread(tP50) << " | " << fmtSpread(tP99) << " |\n";
    if (targetCount > 3)
        md << "| Beast echo (bench/beast_echo.cpp, for reference) | " << fmtSpread(spreadOf(p50[3])) << " | "
           << fmtSpread(spreadOf(p99[3])) << " |\n";
    md << "\n"
       << "## Throughput (messages/s): " << o.messages
       << " mv commands back to back, until the reply that proves the last was handled\n\n"
       << "| target | rate |\n|---|---|\n"
       << "| agent (until the pong after the last command) | " << fmtSpread(aRate, 0) << " |\n"
       << "| ws echo (until the last echo) | " << fmtSpread(wRate, 0) << " |\n";
    if (targetCount > 3)
        md << "| Beast echo (until the last echo, for reference) | " << fmtSpread(spreadOf(rate[3]), 0) << " |\n";
    md << "\n## Agent\n\n"
       << agentSection(r) << tasksSection(r)
       << "## Targets (ratios of medians from this run)\n\n"
       << "| target | measured | verdict |\n|---|---|---|\n";
    if (o.wayland) {
        // The Wayland agent's own targets: each command is also a D-Bus call to the compositor,
        // and the watcher reads the screen-cast stream while control is on. Whether a move was
        // lost only a Wayland client can tell: bench/run.sh adds its look below the report.
        const long hwmKb = std::max(r.hwm64Kb, r.hwmEndKb);
        md << "| round-trip p50 ≤ 2 × TCP floor p50 | " << fmt(p50VsFloor, 2) << " × | "
           << verdict(p50VsFloor <= 2.0) << " |\n"
           << "| CPU with control on, no commands < 0.5 % | " << fmt(r.cpuOn.first, 3) << " % | "
           << verdict(r.cpuOn.first < 0.5) << " |\n"
           << "| peak RSS (VmHWM, the larger of the two readings) ≤ 16 MB (16384 KiB) | " << hwmKb << " KiB | "
           << verdict(hwmKb > 0 && hwmKb <= 16 * 1024) << " |\n"
           << "| no lost move | see below (the observer window's last motion) | |\n\n";
    } else {
        md << "| round-trip p50 ≤ 1.25 × TCP floor p50 | " << fmt(p50VsFloor, 2) << " × | "
           << verdict(p50VsFloor <= 1.25) << " |\n"
           << "| round-trip p99 ≤ 0.7 × ws echo p99 | " << fmt(p99VsWs, 2) << " × | " << verdict(p99VsWs <= 0.7)
           << " |\n"
           << "| throughput ≥ 3 × ws echo | " << fmt(rateVsWs, 2) << " × | " << verdict(rateVsWs >= 3.0) << " |\n"
           << "| idle CPU with control off < 0.1 % | " << fmt(r.cpuOff.first, 3) << " % | "
           << verdict(r.cpuOff.first < 0.1) << " |\n"
           << "| all 64 streams notified within 30 ms + 10 ms (worst round) | " << fmt(bcastMax, 1) << " ms | "
           << verdict(bcastMax <= 40.0) << " |\n\n";
    }
    md << "Other ratios: agent p50 / ws echo p50 = " << fmt(aP50.median / wP50.median, 2)
       << " ×; agent p99 / TCP floor p99 = " << fmt(aP99.median / tP99.median, 2) << " ×";
    if (targetCount > 3)
        md << "; Beast echo p50 / TCP floor p50 = " << fmt(spreadOf(p50[3]).median / tP50.median, 2)
           << " ×; agent p50 / Beast echo p50 = " << fmt(aP50.median / spreadOf(p50[3]).median, 2) << " ×";
    md << ".\n";
    return md.str();
}

}  // namespace bench
