// A minimal RFB 3.8 client (the VNC protocol), enough to drive a VNC server's pointer as a
// viewer does: the handshake with the "None" security type, a shared session, Raw encoding,
// framebuffer updates asked for again after each one arrives (read on a thread of its own
// and thrown away), and PointerEvent messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

struct rfbClient {
    int fd = -1;
    std::uint16_t width = 0, height = 0;
    int bytesPerPixel = 4;
    std::string name;           // the desktop name the server gave
    std::mutex wmu;             // the update requests and the pointer events share the socket
    std::thread reader;
    std::atomic<long> updates{0};
    std::atomic<bool> stopping{false};
    std::string readerError;    // why the reader stopped early, if it did

    // Connects and completes the handshake; fails the run when the server refuses.
    void open(std::uint16_t port);
    // Writes bytes as one piece, beside the reader's update requests.
    void write(const std::string& bytes);
    bool tryWrite(const std::string& bytes);
    void close();
};

// The 6 bytes of one PointerEvent with no button pressed.
std::string rfbPointer(int x, int y);

}  // namespace bench
