// The report of one run: the figures, their spreads and the ratios against the baselines
// measured in the same run, as the Markdown of bench/RESULTS.md.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common.h"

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
};

std::string report(const results& r);

}  // namespace bench
