// The report of one run: the figures, their spreads and the ratios against the baselines
// measured in the same run, as the Markdown of bench/RESULTS.md.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "longest_task.h"
#include "peer_rounds.h"

namespace bench {

// "1.23 0.98 0.77", from /proc/loadavg.
std::string loadAverage();

struct results {
    options o;
    std::string loadBefore;
    // Per target, in the order of baselines::targets (agent, ws echo, TCP floor, Beast
    // echo when it ran), one figure per round; rate holds nothing for the TCP floor.
    std::vector<std::vector<double>> p50, p99, rate;
    std::vector<double> startMs, bcast;
    std::pair<double, double> cpuOff, cpuOn;  // % of a core: utime+stime, schedstat
    long rssStartKb = 0, hwm64Kb = 0, rss64Kb = 0, hwmEndKb = 0, rssEndKb = 0;
    long tck = 0;  // clock ticks per second

    // X11 mode: each peer's rounds (peers.h), the load average as each round began.
    struct peerResult {
        std::string name;
        peerKind k{};
        std::vector<latencyFigures> lat;
        std::vector<throughputFigures> thr;
        long hwmKb = 0;
    };
    std::vector<peerResult> peers;
    std::vector<std::string> roundLoads;
    // The longest task of a fresh agent per kind of command (longest_task.h).
    std::vector<taskFigure> tasks;
    std::string x11vncVersion, xdotoolVersion;
};

std::string report(const results& r);
// The X11 agent against its peers (report_x11.cpp).
std::string reportX11(const results& r);

// Parts both reports share: the machine, and the agent's own figures.
std::string machineSection(const results& r);
std::string agentSection(const results& r);
std::string tasksSection(const results& r);
std::string fmt(double v, int decimals = 1);
struct spread {
    double median = 0, min = 0, max = 0;
};
spread spreadOf(const std::vector<double>& v);
// "median (min – max)"
std::string fmtSpread(const spread& s, int decimals = 1);
const char* verdict(bool met);

}  // namespace bench
