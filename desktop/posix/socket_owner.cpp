#include "desktop/posix/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/peer_user.h"

namespace tandrel {
namespace {

// TCP_NEW_SYN_RECV of the kernel's states, not in the user headers.
constexpr std::uint8_t newSynRecv = 12;

struct fdHolder {
    int fd = -1;
    ~fdHolder() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::string> procNetTcpUid(const tcpEnds& socket) {
    std::ifstream in("/proc/net/tcp", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return uidInProcNetTcp(text, socket);
}

}  // namespace

std::optional<std::uint32_t> socketUidByNetlink(const tcpEnds& socket) {
    fdHolder nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (nl.fd < 0) return std::nullopt;
    // The kernel answers at once; the bound only keeps a wedged kernel from stopping the agent.
    timeval wait{1, 0};
    ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;  // one socket, found by its exact ends: no dump
    ask.head.nlmsg_seq = 1;
    ask.req.sdiag_family = AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    ask.req.id.idiag_sport = htons(socket.localPort);
    ask.req.id.idiag_dport = htons(socket.remotePort);
    ask.req.id.idiag_src[0] = htonl(socket.localAddr);
    ask.req.id.idiag_dst[0] = htonl(socket.remoteAddr);
    ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return std::nullopt;

    alignas(nlmsghdr) char reply[8192];
    ssize_t n;
    do n = ::recv(nl.fd, reply, sizeof reply, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    std::size_t left = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or done
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        inet_diag_msg msg;
        std::memcpy(&msg, NLMSG_DATA(h), sizeof msg);
        // The kernel's own check of the ends: an answer for another socket is no answer.
        if (msg.id.idiag_sport != htons(socket.localPort) ||
            msg.id.idiag_dport != htons(socket.remotePort) ||
            msg.id.idiag_src[0] != htonl(socket.localAddr) ||
            msg.id.idiag_dst[0] != htonl(socket.remoteAddr))
            return std::nullopt;
        // A connection the listener's kernel has not yet completed, and one already closed
        // (TIME_WAIT), is no longer a full socket: the kernel gives it uid 0, whoever
        // owned it. No answer then, or a root agent would take it for its own.
        if (msg.idiag_state == TCP_SYN_RECV || msg.idiag_state == newSynRecv ||
            msg.idiag_state == TCP_TIME_WAIT)
            return std::nullopt;
        return msg.idiag_uid;
    }
    return std::nullopt;
}

void bindSocketOwner(desktop& d) {
    d.ownUser = [] { return std::optional<std::string>(std::to_string(::geteuid())); };
    d.socketUser = [](const tcpEnds& socket) -> std::optional<std::string> {
        if (const auto uid = socketUidByNetlink(socket)) return std::to_string(*uid);
        return procNetTcpUid(socket);
    };
}

}  // namespace tandrel
