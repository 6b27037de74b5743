// The X11 benchmark's observer: an X client of its own that sees every pointer motion the
// X server makes, on the benchmark's clock. It maps an input-only, override-redirect
// window over the whole screen (no window manager moves or covers it) and selects pointer
// motion on it, so each motion of the pointer, whoever asked for it, arrives as one
// MotionNotify with its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common.h"

namespace bench {

struct pixel {
    int x = 0, y = 0;
    bool operator==(const pixel&) const = default;
};

struct observer {
    void* dpy = nullptr;  // Display*, kept out of this header
    unsigned long win = 0;
    int fd = -1;
    int width = 0, height = 0;

    // Opens the display in DISPLAY and maps the window; fails the run when it cannot.
    void open();
    void close();
    // Where the server has the pointer now (a round trip).
    pixel pointer();
    // Waits up to timeoutMs for a motion to p, also watching extraFd when it is not -1: each
    // time extraFd is readable onExtra is called (it returns false to stop waiting). The
    // time the motion was read, or nothing.
    bool waitMotion(pixel p, int timeoutMs, clk::time_point& seen, int extraFd = -1,
                    const std::function<bool()>& onExtra = {});
    // Counts motions until `want` are seen, or until `quietMs` pass without one once
    // `writing` is false, or `limitMs` in all. each is called after every read with the
    // count so far (for samples of CPU time).
    struct tally {
        long seen = 0;
        clk::time_point last{};
    };
    tally count(long want, const std::atomic<bool>& writing, int quietMs, int limitMs,
                const std::function<void(long)>& each);
    // Throws away what has arrived.
    void drain();
};

}  // namespace bench
