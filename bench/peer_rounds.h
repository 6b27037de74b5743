// The X11 benchmark's rounds against one peer (peers.h), timed by the observer
// (observer.h) on the benchmark's clock.
#pragma once

#include <sys/types.h>

#include "observer.h"
#include "peers.h"

namespace bench {

struct latencyFigures {
    double p50 = 0, p99 = 0;  // µs from writing one move to the observer reading its motion
    long trips = 0;
    long lost = 0;            // moves never seen within a second
    // A ping after each move (the agent only): the pong, and the trips whose pong came
    // before the observer had the motion.
    double pongP50 = 0, pongP99 = 0;
    long pongEarly = 0;
    double pongEarlyMaxUs = 0;  // by how much the motion came after such a pong, at most
};

struct throughputFigures {
    long sent = 0, seen = 0;
    double rate = 0;             // motions seen per second, from the first write to the last motion
    double cpuMsPer1000 = 0;     // the peer's CPU (all its threads) per 1,000 moves sent
    double xMsPer1000 = 0;       // the X server's, in the same window
    bool pong = false;           // the agent: a ping after the last move, and its pong
    double pongAfterLastMs = 0;  // the pong's time less the last motion's (negative: too early)
};

// trips timed moves after warmup untimed ones, one at a time: each waits for its motion.
latencyFigures peerLatency(peer& p, sseClient& agentStream, observer& obs, int trips, int warmup);
// moves written back to back, 64 to a write, while a thread counts the motions.
throughputFigures peerThroughput(peer& p, sseClient& agentStream, observer& obs, int moves, pid_t xserver);

}  // namespace bench
