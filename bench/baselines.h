// The baselines the agent is measured against in the same run: the TCP floor (a native
// echo server, this program's "tcp-echo" mode), the npm ws echo, and for reference the
// Beast echo.
#pragma once

#include <string>
#include <vector>

#include "children.h"
#include "measure.h"

namespace bench {

// The native echo server: a thread per connection; prints "port N" and ends when its
// standard input closes.
int tcpEchoServer();

struct baselines {
    child tcpEcho, wsEcho, beastEcho;
    // The agent first, then the ws echo, the TCP floor and, when started, the Beast echo.
    std::vector<target> targets;
};

// Starts the baseline servers (no Beast echo when beastEcho is empty).
baselines startBaselines(const std::string& wsEcho, const std::string& beastEcho);
void stopBaselines(baselines& b);

}  // namespace bench
