// The benchmark's client side: raw blocking loopback sockets, its own minimal WebSocket
// framing (a fixed mask, so every target receives identical bytes), and a status-stream
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common.h"

namespace bench {

// ---- sockets

// A loopback connection with 10 s read and write time-outs; -1 when refused.
int dialLoopback(std::uint16_t port);
void writeAll(int fd, const std::string& bytes);
// Appends what one read returns; false on end of stream or time-out.
bool readMore(int fd, std::string& buf);

// ---- WebSocket client framing

enum : std::uint8_t { opText = 1, opBinary = 2, opClose = 8, opPing = 9, opPong = 10 };

// One masked client frame.
std::string clientFrame(std::uint8_t opcode, std::string_view payload);

struct frame {
    std::uint8_t opcode = 0;
    std::string payload;
};

// Takes one whole frame off the front of buf, if it holds one.
bool takeFrame(std::string& buf, frame& out);

struct wsClient {
    int fd = -1;
    std::string rbuf;

    // Reads the next frame; false on end of stream or time-out.
    bool next(frame& f) {
        while (!takeFrame(rbuf, f))
            if (!readMore(fd, rbuf)) return false;
        return true;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The handshake on "/" with the origin http://127.0.0.1:8787; nothing when refused.
std::optional<wsClient> wsConnect(std::uint16_t port, const std::string& host);

// ---- status streams

struct sseClient {
    int fd = -1;
    std::string buf;  // everything received so far
    std::size_t seen = 0;

    // Opens GET /events as the agent's own page does (its Host, no Origin) and waits for
    // the answer's header.
    bool open();
    // Finds "data: NAME\n\n" after what was consumed; consumes through it.
    bool take(const std::string& name);
    bool waitFor(const std::string& name, int timeoutMs);
    void drain();
    void close();
};

}  // namespace bench
