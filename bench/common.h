// What every part of the benchmark shares: the agent's address, the command it sends, the
// clock, and the way out on failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

using clk = std::chrono::steady_clock;
using std::chrono::duration;

constexpr std::uint16_t agentPort = 47831;
constexpr const char* agentHost = "127.0.0.1:47831";
constexpr const char* mvCommand = R"({"t":"mv","x":0.5,"y":0.5})";

inline double usSince(clk::time_point a, clk::time_point b) { return duration<double, std::micro>(b - a).count(); }
inline double msSince(clk::time_point a, clk::time_point b) { return duration<double, std::milli>(b - a).count(); }

// What a run was asked for (bench.cpp parses it from the command line).
struct options {
    std::string agent, wsEcho, beastEcho, out, commit = "unknown";
    int rounds = 5;
    int cpuSeconds = 60;
    int trips = 20'000;
    int messages = 100'000;
    // The agent is the X11 one, on the private X server in DISPLAY: the report names it and
    // holds it to the X11 agent's targets.
    bool x11 = false;
    // The Linux agent on the private headless mutter in WAYLAND_DISPLAY: measured against the
    // same baselines as the simulated agent, held to the Wayland agent's targets.
    bool wayland = false;
    // X11 mode: the peers (peers.h), the X server whose CPU is read beside theirs, and the
    // moves per throughput round.
    std::string xtestClient, x11vnc, xdotool = "xdotool";
    int xserverPid = 0;
    int moves = 20'000;
};

// Says why on standard error, kills every child and ends the benchmark (children.cpp).
[[noreturn]] void fail(const std::string& why);

}  // namespace bench
