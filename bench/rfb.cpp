#include "rfb.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "client.h"

namespace bench {
namespace {

// Reads exactly n bytes (the socket has a read time-out); false on end or time-out.
bool readExact(int fd, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool skip(int fd, std::size_t n) {
    char buf[65536];
    while (n > 0) {
        const std::size_t k = n < sizeof buf ? n : sizeof buf;
        if (!readExact(fd, buf, k)) return false;
        n -= k;
    }
    return true;
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put16(std::string& s, unsigned v) {
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
}

std::string reasonText(int fd) {
    unsigned char len[4];
    if (!readExact(fd, len, 4)) return "(no reason)";
    std::string r(std::min<std::uint32_t>(be32(len), 4096), '\0');
    if (!readExact(fd, r.data(), r.size())) return "(no reason)";
    return r;
}

std::string updateRequest(bool incremental, unsigned w, unsigned h) {
    std::string m;
    m += '\x03';
    m += incremental ? '\x01' : '\x00';
    put16(m, 0);
    put16(m, 0);
    put16(m, w);
    put16(m, h);
    return m;
}

// The server's messages: framebuffer updates (Raw rectangles only, as asked), colour map
// entries, bells and cut text. After each update the next one is asked for, as a viewer
// that keeps its picture current does.
void readLoop(rfbClient& c) {
    for (;;) {
        // A still screen sends nothing for as long as it stays still: waiting is no fault.
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 0) {
            if (c.stopping) break;
            continue;
        }
        unsigned char type;
        if (!readExact(c.fd, &type, 1)) break;
        if (type == 0) {
            unsigned char h[3];
            if (!readExact(c.fd, h, 3)) break;
            const unsigned rects = be16(h + 1);
            for (unsigned i = 0; i < rects; ++i) {
                unsigned char r[12];
                if (!readExact(c.fd, r, 12)) goto done;
                const std::int32_t enc = static_cast<std::int32_t>(be32(r + 8));
                if (enc != 0) {
                    c.readerError = "an update in encoding " + std::to_string(enc) + ", which was not asked for";
                    goto done;
                }
                if (!skip(c.fd, std::size_t{be16(r + 4)} * be16(r + 6) * static_cast<std::size_t>(c.bytesPerPixel)))
                    goto done;
            }
            ++c.updates;
            if (c.stopping || !c.tryWrite(updateRequest(true, c.width, c.height))) break;
        } else if (type == 1) {
            unsigned char h[5];
            if (!readExact(c.fd, h, 5) || !skip(c.fd, std::size_t{be16(h + 3)} * 6)) break;
        } else if (type == 2) {
        } else if (type == 3) {
            unsigned char h[7];
            if (!readExact(c.fd, h, 7) || !skip(c.fd, be32(h + 3))) break;
        } else {
            c.readerError = "a server message of unknown type " + std::to_string(type);
            break;
        }
    }
done:
    if (!c.stopping && c.readerError.empty()) c.readerError = "the server closed the session or went silent";
}

}  // namespace

void rfbClient::open(std::uint16_t port) {
    fd = dialLoopback(port);
    if (fd < 0) fail("the VNC server refused the connection");
    char version[12];
    if (!readExact(fd, version, 12)) fail("VNC: no protocol version");
    if (std::memcmp(version, "RFB 003.", 8) != 0) fail("VNC: not an RFB server");
    writeAll(fd, "RFB 003.008\n");
    unsigned char n;
    if (!readExact(fd, &n, 1)) fail("VNC: no security types");
    if (n == 0) fail("VNC: the server refused: " + reasonText(fd));
    unsigned char types[255];
    if (!readExact(fd, types, n)) fail("VNC: no security types");
    if (std::memchr(types, 1, n) == nullptr) fail("VNC: the server wants a password (no security type None)");
    writeAll(fd, std::string(1, '\x01'));
    unsigned char result[4];
    if (!readExact(fd, result, 4)) fail("VNC: no security result");
    if (be32(result) != 0) fail("VNC: security failed: " + reasonText(fd));
    writeAll(fd, std::string(1, '\x01'));  // ClientInit: share the desktop with other viewers
    unsigned char init[24];
    if (!readExact(fd, init, 24)) fail("VNC: no ServerInit");
    width = be16(init);
    height = be16(init + 2);
    bytesPerPixel = init[4] / 8;
    if (bytesPerPixel < 1 || bytesPerPixel > 4) fail("VNC: a pixel format of " + std::to_string(init[4]) + " bits");
    name.assign(std::min<std::uint32_t>(be32(init + 20), 4096), '\0');
    if (!readExact(fd, name.data(), name.size())) fail("VNC: no desktop name");
    // SetEncodings: Raw only, so every update can be read without a decoder.
    std::string enc("\x02\x00\x00\x01\x00\x00\x00\x00", 8);
    writeAll(fd, enc + updateRequest(false, width, height));
    reader = std::thread([this] { readLoop(*this); });
}

void rfbClient::write(const std::string& bytes) {
    if (!tryWrite(bytes)) fail("VNC: the server stopped taking input");
}

bool rfbClient::tryWrite(const std::string& bytes) {
    std::lock_guard lock(wmu);
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

void rfbClient::close() {
    stopping = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string rfbPointer(int x, int y) {
    std::string m;
    m += '\x05';
    m += '\x00';
    put16(m, static_cast<unsigned>(x));
    put16(m, static_cast<unsigned>(y));
    return m;
}

}  // namespace bench
