// The agent's sockets never reach a program it starts: the listener and every accepted
// connection are close-on-exec, so a browser that outlives the agent holds no port of it.
#include "tests/unit/endpoint/agent_harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tandrel::inproc {
namespace {

struct agentSocket {
    int fd;
    bool connected;
    bool closeOnExec;
};

// Every open socket of this process whose local port is the agent's.
std::vector<agentSocket> socketsOnPort(std::uint16_t port) {
    std::vector<agentSocket> out;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t n = sizeof local, m = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
        const bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) == 0;
        const int flags = fcntl(fd, F_GETFD);
        out.push_back({fd, connected, flags >= 0 && (flags & FD_CLOEXEC) != 0});
    }
    return out;
}

class Inherit : public agentTest {};

TEST_F(Inherit, TheListenerAndAcceptedConnectionsAreCloseOnExec) {
    wsPtr page = connect(localOrigin);
    wsPtr other = connect(localOrigin);
    const std::vector<agentSocket> socks = socketsOnPort(port);
    int listeners = 0, accepted = 0;
    for (const agentSocket& s : socks) {
        (s.connected ? accepted : listeners) += 1;
        EXPECT_TRUE(s.closeOnExec) << "fd " << s.fd << (s.connected ? " (accepted)" : " (listener)");
    }
    EXPECT_EQ(listeners, 1);
    EXPECT_GE(accepted, 1);  // the first page's socket may already be closed by the second
}

}  // namespace
}  // namespace tandrel::inproc
#endif
