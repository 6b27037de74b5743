#include "baselines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace bench {

int tcpEchoServer() {
    std::signal(SIGPIPE, SIG_IGN);
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 16) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::printf("port %u\n", ntohs(a.sin_port));
    std::fflush(stdout);
    // Ends with the benchmark: when its standard input closes.
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {}
        ::_exit(0);
    }).detach();
    for (;;) {
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                ssize_t off = 0;
                while (off < n) {
                    const ssize_t w = ::send(fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += w;
                }
                if (off < n) break;
            }
            ::close(fd);
        }).detach();
    }
}

baselines startBaselines(const std::string& wsEcho, const std::string& beastEcho) {
    baselines b;
    b.tcpEcho = spawnChild("tcp echo", {"/proc/self/exe", "tcp-echo"}, true, false);
    // /proc/self/exe resolves in the child to the child itself: this program.
    const std::uint16_t tcpPort = readPort(b.tcpEcho);
    b.wsEcho = spawnChild("ws echo", {"node", wsEcho}, true, false);
    const std::uint16_t wsPort = readPort(b.wsEcho);

    b.targets = {
        {kind::agent, "agent", agentPort}, {kind::wsEcho, "ws echo", wsPort}, {kind::tcpFloor, "tcp floor", tcpPort}};
    if (!beastEcho.empty()) {
        b.beastEcho = spawnChild("beast echo", {beastEcho}, true, false);
        b.targets.push_back({kind::beastEcho, "beast echo", readPort(b.beastEcho)});
    }
    return b;
}

void stopBaselines(baselines& b) {
    stopChild(b.wsEcho);
    stopChild(b.tcpEcho);
    if (b.beastEcho.pid > 0) stopChild(b.beastEcho);
}

}  // namespace bench
