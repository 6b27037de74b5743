#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {
namespace {

void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

int dialLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    setTimeouts(fd, 10);
    return fd;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) fail("write failed: " + std::string(std::strerror(errno)));
        off += static_cast<std::size_t>(n);
    }
}

// Appends what one read returns; false on end of stream or time-out.
bool readMore(int fd, std::string& buf) {
    char tmp[65536];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
}

std::string clientFrame(std::uint8_t opcode, std::string_view payload) {
    static constexpr std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    const std::size_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
    }
    for (auto m : mask) f += static_cast<char>(m);
    for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
    return f;
}

bool takeFrame(std::string& buf, frame& out) {
    if (buf.size() < 2) return false;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(buf[i]); };
    std::size_t pos = 2;
    std::uint64_t len = b(1) & 0x7f;
    if (len == 126) {
        if (buf.size() < 4) return false;
        len = (std::uint64_t{b(2)} << 8) | b(3);
        pos = 4;
    } else if (len == 127) {
        if (buf.size() < 10) return false;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | b(2 + static_cast<std::size_t>(i));
        pos = 10;
    }
    const bool masked = b(1) & 0x80;
    if (masked) pos += 4;
    if (buf.size() < pos + len) return false;
    out.opcode = b(0) & 0x0f;
    out.payload.assign(buf, pos, len);
    if (masked)
        for (std::size_t i = 0; i < len; ++i) out.payload[i] ^= buf[pos - 4 + (i % 4)];
    buf.erase(0, pos + len);
    return true;
}

std::optional<wsClient> wsConnect(std::uint16_t port, const std::string& host) {
    wsClient c;
    c.fd = dialLoopback(port);
    if (c.fd < 0) return std::nullopt;
    writeAll(c.fd, "GET / HTTP/1.1\r\nHost: " + host +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                       "Origin: http://127.0.0.1:8787\r\n\r\n");
    std::size_t end;
    while ((end = c.rbuf.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(c.fd, c.rbuf)) fail("handshake: no answer");
    if (c.rbuf.compare(0, 12, "HTTP/1.1 101") != 0) fail("handshake refused: " + c.rbuf.substr(0, end));
    c.rbuf.erase(0, end + 4);
    return c;
}

bool sseClient::open() {
        fd = dialLoopback(agentPort);
        if (fd < 0) return false;
        writeAll(fd, std::string("GET /events HTTP/1.1\r\nHost: ") + agentHost + "\r\n\r\n");
        while (buf.find("\r\n\r\n") == std::string::npos)
            if (!readMore(fd, buf)) return false;
        if (buf.compare(0, 15, "HTTP/1.1 200 OK") != 0) return false;
        seen = buf.find("\r\n\r\n") + 4;
        return true;
}

bool sseClient::take(const std::string& name) {
        const std::string ev = "data: " + name + "\n\n";
        const auto at = buf.find(ev, seen);
        if (at == std::string::npos) return false;
        seen = at + ev.size();
        return true;
}

bool sseClient::waitFor(const std::string& name, int timeoutMs) {
        const auto end = clk::now() + std::chrono::milliseconds(timeoutMs);
        while (!take(name)) {
            if (clk::now() >= end) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && !readMore(fd, buf)) return false;
        }
        return true;
}

void sseClient::drain() {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && readMore(fd, buf)) {}
}

void sseClient::close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
}

}  // namespace bench
