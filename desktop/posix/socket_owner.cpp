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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/peer_user.h"

namespace tandrel {
namespace {

struct fdHolder {
    int fd = -1;
    ~fdHolder() {
        if (fd >= 0) ::close(fd);
    }
};

// An address of the reply as the IPv4 address in host order, for IPv4 and IPv4-mapped
// IPv6 sockets alike.
std::optional<std::uint32_t> asIpv4(std::uint8_t family, const __be32 (&addr)[4]) {
    if (family == AF_INET) return ntohl(addr[0]);
    if (family == AF_INET6 && addr[0] == 0 && addr[1] == 0 && addr[2] == htonl(0xFFFFu))
        return ntohl(addr[3]);
    return std::nullopt;
}

// Whether the diagnostics have answered for a socket once: then "no such socket" means
// that, not a kernel without them (which says the same).
std::atomic<bool> diagKnownToWork{false};

std::optional<std::string> procNetTcpUid(const tcpEnds& socket) {
    std::ifstream in("/proc/net/tcp", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return uidInProcNetTcp(text, socket);
}

}  // namespace

sockDiagAnswer readSockDiagReply(std::span<const char> reply, const tcpEnds& socket) {
    // One message answers a question for one socket. Copies keep every read aligned.
    if (reply.size() >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, reply.data(), sizeof h);
        if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > reply.size()) return {};
        const char* body = reply.data() + NLMSG_HDRLEN;
        const std::size_t bodyLen = h.nlmsg_len - NLMSG_HDRLEN;
        if (h.nlmsg_type == NLMSG_ERROR) {
            int error = 0;
            if (bodyLen < sizeof error) return {};
            std::memcpy(&error, body, sizeof error);
            // "No such socket" is an answer; any other error says the question could not be
            // asked.
            if (error == -ENOENT) return {true, false, std::nullopt};
            return {};
        }
        if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY || bodyLen < sizeof(inet_diag_msg)) return {};
        inet_diag_msg msg;
        std::memcpy(&msg, body, sizeof msg);
        if (socket.listener()) {
            // The kernel picked the listener for the address; it may listen on every address.
            if (msg.idiag_state != TCP_LISTEN || msg.idiag_inode == 0 ||
                msg.id.idiag_sport != htons(socket.localPort))
                return {true, true, std::nullopt};
        } else {
            const auto src = asIpv4(msg.idiag_family, msg.id.idiag_src);
            const auto dst = asIpv4(msg.idiag_family, msg.id.idiag_dst);
            // The kernel's own check of the ends: an answer for another socket is no answer.
            if (!src || !dst || *src != socket.localAddr || *dst != socket.remoteAddr ||
                msg.id.idiag_sport != htons(socket.localPort) ||
                msg.id.idiag_dport != htons(socket.remotePort))
                return {true, true, std::nullopt};
            // Only a connected socket is sure to still have its owner. One not yet completed,
            // or closed (a time-wait entry, in FIN_WAIT2 or TIME_WAIT), is given uid 0 and no
            // inode, whoever owned it; a root agent would take it for its own.
            if (msg.idiag_state != TCP_ESTABLISHED || msg.idiag_inode == 0) return {true, true, std::nullopt};
        }
        return {true, true, msg.idiag_uid};
    }
    return {};
}

sockDiagAnswer askSockDiag(const tcpEnds& socket) {
    fdHolder nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (nl.fd < 0) return {};
    // The kernel answers at once; the bound only keeps a wedged kernel from stopping the agent.
    timeval wait{1, 0};
    ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;  // one socket, found by its ends: no dump
    ask.head.nlmsg_seq = 1;
    // An IPv4 question also finds the IPv6 sockets that speak IPv4: a dual-stack client, a
    // listener on every address of both families.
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
        return {};

    alignas(nlmsghdr) char reply[8192];
    ssize_t n;
    do n = ::recv(nl.fd, reply, sizeof reply, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    return readSockDiagReply({reply, static_cast<std::size_t>(n)}, socket);
}

void bindSocketOwner(desktop& d) {
    d.ownUser = [] { return std::optional<std::string>(std::to_string(::geteuid())); };
    d.socketUser = [](const tcpEnds& socket) -> std::optional<std::string> {
        const sockDiagAnswer a = askSockDiag(socket);
        if (a.found) diagKnownToWork = true;
        if (a.uid) return std::to_string(*a.uid);
        if (a.answered) {
            if (diagKnownToWork) return std::nullopt;
            // "No such socket" also comes from a kernel without TCP diagnostics. The agent's
            // own listener is there to tell the two apart, once.
            if (!socket.listener()) {
                const tcpEnds agentListener{socket.remoteAddr, socket.remotePort, 0, 0};
                if (askSockDiag(agentListener).found) {
                    diagKnownToWork = true;
                    return std::nullopt;
                }
            }
        }
        // Only where the diagnostics cannot be used: reading the whole table costs every
        // connection time that grows with the sockets of the machine.
        return procNetTcpUid(socket);
    };
}

}  // namespace tandrel
