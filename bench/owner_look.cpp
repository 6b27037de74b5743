// The cost of asking who owns a connection, once per accepted connection, against the cost
// of the connection itself, in one run: loopback connect + accept + close alone (the
// baseline), then the same with the socket diagnostics' answer for each, then with
// /proc/net/tcp read and searched for each (the fallback). Prints one Markdown table.
//
//   g++ -std=c++20 -O2 -I. bench/owner_look.cpp desktop/posix/socket_owner.cpp
//       desktop/peer_user.cpp -o build/bench/owner-look && build/bench/owner-look 20000
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/peer_user.h"
#include "desktop/posix/socket_owner.h"

namespace {

using clk = std::chrono::steady_clock;

int listener(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) std::exit(1);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// One connection: the client connects, the server accepts, looks (or not), both close.
// Returns the wall time of `count` of them, in nanoseconds per connection.
double perConnection(int lst, std::uint16_t port, int count,
                     const std::function<bool(const tandrel::tcpEnds&)>& look) {
    int owned = 0;
    const auto t0 = clk::now();
    for (int i = 0; i < count; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        // No TIME_WAIT left behind by the client: the run would run out of ports.
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
        const int s = ::accept(lst, nullptr, nullptr);
        if (look) {
            sockaddr_in mine{}, peer{};
            socklen_t n1 = sizeof mine, n2 = sizeof peer;
            ::getsockname(s, reinterpret_cast<sockaddr*>(&mine), &n1);
            ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &n2);
            const tandrel::tcpEnds client{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                          ntohl(mine.sin_addr.s_addr), ntohs(mine.sin_port)};
            owned += look(client);
        }
        ::close(c);
        ::close(s);
    }
    const double ns = std::chrono::duration<double, std::nano>(clk::now() - t0).count() / count;
    if (look && owned != count) {
        std::fprintf(stderr, "only %d of %d connections were found as this user's\n", owned, count);
        std::exit(1);
    }
    return ns;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = 5;
    std::uint16_t port = 0;
    const int lst = listener(port);
    const std::string me = std::to_string(::geteuid());
    const auto netlink = [&](const tandrel::tcpEnds& e) {
        const auto uid = tandrel::askSockDiag(e).uid;
        return uid && std::to_string(*uid) == me;
    };
    const auto procFile = [&](const tandrel::tcpEnds& e) {
        std::ifstream in("/proc/net/tcp", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto uid = tandrel::uidInProcNetTcp(text, e);
        return uid && *uid == me;
    };
    std::vector<double> base, nl, pf;
    // The three kinds take turns, so a change of load meets all of them.
    for (int r = 0; r < rounds; ++r) {
        base.push_back(perConnection(lst, port, count, {}));
        nl.push_back(perConnection(lst, port, count, netlink));
        pf.push_back(perConnection(lst, port, count / 10, procFile));
    }
    const double b = median(base), n = median(nl), p = median(pf);
    std::printf("| per connection (median of %d rounds) | us | ratio to the connection alone |\n", rounds);
    std::printf("|---|---:|---:|\n");
    std::printf("| connect + accept + close (baseline) | %.2f | 1.00 |\n", b / 1000);
    std::printf("| with the socket diagnostics' look | %.2f | %.2f |\n", n / 1000, n / b);
    std::printf("| with /proc/net/tcp (fallback) | %.2f | %.2f |\n", p / 1000, p / b);
    return 0;
}
