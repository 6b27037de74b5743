// Who owns a loopback socket on Linux: the socket diagnostics' replies, read from crafted
// messages and from the kernel itself.
#include "desktop/posix/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

constexpr std::uint32_t loopback = 0x7F000001;

// The client's socket of a connection from 127.0.0.1:50000 to the agent on 47831.
const tcpEnds client{loopback, 50000, loopback, 47831};
const tcpEnds agentListener{loopback, 47831, 0, 0};

struct diagMsg {
    std::uint8_t family = AF_INET;
    std::uint8_t state = TCP_ESTABLISHED;
    std::uint32_t src = loopback, dst = loopback;
    std::uint16_t sport = 50000, dport = 47831;
    std::uint32_t uid = 1001;
    std::uint32_t inode = 4242;
};

void putAddr(__be32 (&out)[4], std::uint8_t family, std::uint32_t addr) {
    if (family == AF_INET) {
        out[0] = htonl(addr);
    } else {  // as an IPv4-mapped IPv6 address
        out[2] = htonl(0xFFFFu);
        out[3] = htonl(addr);
    }
}

// One netlink message of this type carrying body, as the kernel's bytes.
template <class Body>
std::vector<char> message(std::uint16_t type, const Body& body) {
    struct {
        nlmsghdr head;
        Body body;
    } r{};
    r.head.nlmsg_len = sizeof r;
    r.head.nlmsg_type = type;
    r.body = body;
    std::vector<char> out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

std::vector<char> reply(const diagMsg& m) {
    inet_diag_msg msg{};
    msg.idiag_family = m.family;
    msg.idiag_state = m.state;
    putAddr(msg.id.idiag_src, m.family, m.src);
    putAddr(msg.id.idiag_dst, m.family, m.dst);
    msg.id.idiag_sport = htons(m.sport);
    msg.id.idiag_dport = htons(m.dport);
    msg.idiag_uid = m.uid;
    msg.idiag_inode = m.inode;
    return message(SOCK_DIAG_BY_FAMILY, msg);
}

std::vector<char> errorReply(int error) {
    nlmsgerr err{};
    err.error = error;
    return message(NLMSG_ERROR, err);
}

TEST(SocketDiagReply, OnlyAConnectedOrListeningSocketNamesItsOwner) {
    struct replyCase {
        const char* name;
        std::vector<char> bytes;
        tcpEnds asked;
        sockDiagAnswer want;
    };
    const auto with = [](auto change) {
        diagMsg m;
        change(m);
        return reply(m);
    };
    const std::vector<replyCase> cases = {
        {"the client's connected socket", reply({}), client, {true, true, 1001}},
        {"a dual-stack client: an IPv6 socket with IPv4-mapped ends",
         with([](diagMsg& m) { m.family = AF_INET6; }), client, {true, true, 1001}},
        // What a client that sent and closed at once leaves: uid 0 and no inode, which a
        // root agent must not take for its own.
        {"a time-wait entry in FIN_WAIT2", with([](diagMsg& m) { m.state = TCP_FIN_WAIT2, m.uid = 0, m.inode = 0; }),
         client, {true, true, std::nullopt}},
        {"a time-wait entry in TIME_WAIT", with([](diagMsg& m) { m.state = TCP_TIME_WAIT, m.uid = 0, m.inode = 0; }),
         client, {true, true, std::nullopt}},
        {"connected but with no inode", with([](diagMsg& m) { m.inode = 0; }), client, {true, true, std::nullopt}},
        {"closing, still held by its program", with([](diagMsg& m) { m.state = TCP_FIN_WAIT1; }), client,
         {true, true, std::nullopt}},
        {"not yet completed", with([](diagMsg& m) { m.state = TCP_SYN_RECV, m.uid = 0; }), client,
         {true, true, std::nullopt}},
        {"a socket of other ends", with([](diagMsg& m) { m.sport = 50001; }), client, {true, true, std::nullopt}},
        {"an IPv6 socket that is not IPv4-mapped",
         [] {
             auto r = reply({.family = AF_INET6});
             r[sizeof(nlmsghdr) + offsetof(inet_diag_msg, id.idiag_src) + 8] = 1;  // ::1:ffff:…
             return r;
         }(),
         client, {true, true, std::nullopt}},
        {"the listener, on every address", with([](diagMsg& m) { m.state = TCP_LISTEN, m.src = 0, m.dst = 0, m.sport = 47831, m.dport = 0, m.uid = 1002; }),
         agentListener, {true, true, 1002}},
        {"the listener of both families", with([](diagMsg& m) { m.family = AF_INET6, m.state = TCP_LISTEN, m.sport = 47831, m.dport = 0; }),
         agentListener, {true, true, 1001}},
        {"a connected socket for a listener question", with([](diagMsg& m) { m.sport = 47831, m.dport = 50000; }),
         agentListener, {true, true, std::nullopt}},
        {"a listener for a connected socket's question", with([](diagMsg& m) { m.state = TCP_LISTEN; }), client,
         {true, true, std::nullopt}},
        {"no such socket", errorReply(-ENOENT), client, {true, false, std::nullopt}},
        {"another error", errorReply(-EINVAL), client, {false, false, std::nullopt}},
        {"nothing", {}, client, {false, false, std::nullopt}},
        {"a cut reply", [] { auto r = reply({}); r.resize(r.size() - 4); return r; }(), client,
         {false, false, std::nullopt}},
    };
    for (const replyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const sockDiagAnswer got = readSockDiagReply(c.bytes, c.asked);
        EXPECT_EQ(got.answered, c.want.answered);
        EXPECT_EQ(got.found, c.want.found);
        EXPECT_EQ(got.uid, c.want.uid);
    }
}

// Sockets of this process on 127.0.0.1, asked of the kernel.
struct fd {
    int v = -1;
    ~fd() {
        if (v >= 0) ::close(v);
    }
};

std::uint16_t portOf(int s, bool peer = false) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (peer) ::getpeername(s, reinterpret_cast<sockaddr*>(&a), &n);
    else ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

TEST(SocketDiagKernel, AnswersForThisProcesssSocketsAndNotForAClosedOne) {
    const std::uint32_t me = ::geteuid();
    fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(loopback);
    ASSERT_EQ(::bind(listener.v, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener.v, 8), 0);
    const std::uint16_t port = portOf(listener.v);
    at.sin_port = htons(port);

    EXPECT_EQ(askSockDiag({loopback, port, 0, 0}).uid, me) << "the listener";

    fd v4{::socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_EQ(::connect(v4.v, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    fd took4{::accept(listener.v, nullptr, nullptr)};
    EXPECT_EQ(askSockDiag({loopback, portOf(v4.v), loopback, port}).uid, me) << "an IPv4 client";

    fd v6{::socket(AF_INET6, SOCK_STREAM, 0)};
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(port);
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    ASSERT_EQ(::connect(v6.v, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    fd took6{::accept(listener.v, nullptr, nullptr)};
    EXPECT_EQ(askSockDiag({loopback, portOf(v6.v), loopback, port}).uid, me) << "a dual-stack client";

    // A client that closes: once the close is acknowledged its socket is a time-wait entry.
    const tcpEnds closed{loopback, portOf(v4.v), loopback, port};
    ::close(v4.v);
    v4.v = -1;
    sockDiagAnswer after;
    for (int i = 0; i < 100; ++i) {
        after = askSockDiag(closed);
        if (after.found && !after.uid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(after.uid, std::nullopt) << "a closed client's socket";

    EXPECT_EQ(askSockDiag({loopback, static_cast<std::uint16_t>(port ^ 1), 0, 0}).uid, std::nullopt)
        << "a port nobody listens on";
}

}  // namespace
}  // namespace tandrel
