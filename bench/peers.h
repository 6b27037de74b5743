// The X11 agent's peers: what a user would run instead to move this desktop's pointer from
// elsewhere, each driven as its users drive it, and the agent itself driven the same way.
//
// - the agent, over its WebSocket (one "mv" text message per move);
// - the agent again, each move followed by a ping, for what its pong promises;
// - a bare XTest client of our own (xtest_client.c), flushing every move, and one flushing
//   once per read: the X server's own limit;
// - x11vnc (listening on 127.0.0.1 only), driven by our RFB client (rfb.h): one
//   PointerEvent per move;
// - xdotool, reading "mousemove X Y" lines on its standard input (its script mode).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "children.h"
#include "client.h"
#include "observer.h"
#include "rfb.h"

namespace bench {

enum class peerKind { agent, agentPing, xtestMove, xtestBurst, x11vnc, xdotool };

struct peer {
    peerKind k;
    std::string name;  // as the report shows it
    child proc;        // the peer's process when it lives for the whole run
    pid_t pid = -1;    // whose CPU and memory count; xdotool has a new one each round
    std::uint16_t port = 0;
    long hwmKb = 0;    // the largest VmHWM read after a round
};

struct peerSet {
    std::vector<peer> peers;
    std::string x11vncVersion, xdotoolVersion;
};

// Starts the XTest clients and x11vnc on DISPLAY; the agent is already running as agentPid.
peerSet startPeers(const options& o, pid_t agentPid);
void stopPeers(peerSet& s);

// One round's connection to a peer.
struct session {
    peerKind k;
    wsClient ws;                      // the agent
    std::unique_ptr<rfbClient> rfb;   // x11vnc
    child xdo;                        // xdotool
    int fd = -1;                      // where moves are written
    pid_t pid = -1;
};

// agentStream is the agent's open status stream (control must be seen to come on).
session openSession(peer& p, sseClient& agentStream);
// Reads the peer's VmHWM into p.hwmKb, then closes; the agent must be seen to go idle.
void closeSession(session& s, peer& p, sseClient& agentStream);
// The bytes that ask the peer for one move to `at` on a screen of w x h pixels.
std::string moveBytes(peerKind k, pixel at, int w, int h);
void sendBytes(session& s, const std::string& bytes);

}  // namespace bench
