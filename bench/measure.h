// The measurements: the agent as a process (start-up, CPU, memory), and round trips,
// throughput and status broadcast against the agent and the baselines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "children.h"
#include "client.h"

namespace bench {

// The p-quantile (0..1) of v, nearest rank.
double percentile(std::vector<double> v, double p);

struct procStat {
    long ticks = 0;           // utime + stime, clock ticks
    long long runNs = 0;      // sum of the threads' run time from schedstat
};

procStat readProcStat(pid_t pid);
// A "...: N kB" line of /proc/PID/status, or -1.
long statusKb(pid_t pid, const std::string& key);

struct agentProc {
    child c;
    sseClient keepAlive;  // an open status stream keeps the agent from its idle exit
    double startMs = 0;   // process start to the listener answering
};

// Starts an agent on the fixed port (failing when the port is taken) and waits for its
// first status event. The Linux agent on a real desktop (X11 or Wayland) gets a PATH with no
// browser on it: it would open its status page in the first one it finds, and a browser per
// agent started is no part of what is measured (and may hold the agent's port after it ends).
agentProc startAgent(const std::string& path, bool noBrowser, const std::vector<std::string>& args = {},
                     const std::string& errFile = "");

enum class kind { agent, wsEcho, tcpFloor, beastEcho };

struct target {
    kind k;
    std::string name;
    std::uint16_t port;
};

struct latencyRound {
    double p50 = 0, p99 = 0;
};

// One connection, warmup round trips, then trips timed ones. agentStream is the agent's
// open status stream (used to wait for control to come on).
latencyRound latency(const target& t, sseClient* agentStream, int trips, int warmup, long& totalActs);
// Sustained one-way rate: n commands written as fast as the socket takes them while a
// reader thread consumes the replies; the clock stops at the reply that proves the last
// command was handled (the agent's pong, the echo server's n-th echo).
double throughput(const target& t, sseClient* agentStream, int n, long& acts);
// With count status streams and a control session open: the time from "enable" (or
// "disable") to the last stream receiving the new state, for each round.
std::vector<double> broadcastRounds(sseClient& keepAlive, std::vector<sseClient>& streams, wsClient& ws, int rounds);

}  // namespace bench
