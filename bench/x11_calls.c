// The cost of the X requests the X11 agent makes per command and per watcher tick, each
// alone in a loop: wall time per call, and this process's CPU per call. Run on the private
// X server the benchmark uses (DISPLAY set), e.g.
//   cc -O2 bench/x11_calls.c -o build/bench/x11-calls -lX11 -lXrandr -lXtst && build/bench/x11-calls 5000
// and, with "tick S", what the watcher's reads cost alone: every 30 ms the three requests of
// one tick with control on (pointer, primary monitor, keymap), for S seconds, as % of a core;
// "tick2 S" without the monitor request, "tick0 S" the 30 ms sleep alone; "batch N" what
// the server takes for N XTest motions flushed one by one, by tens and by hundreds.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(clockid_t id) {
    struct timespec t;
    clock_gettime(id, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

typedef void (*call)(Display*, Window, int);

static void monitorsActive(Display* d, Window r, int s) {
    (void)s;
    int n = 0;
    XRRFreeMonitors(XRRGetMonitors(d, r, True, &n));
}
static void monitorsKnown(Display* d, Window r, int s) {
    (void)s;
    int n = 0;
    XRRFreeMonitors(XRRGetMonitors(d, r, False, &n));
}
static void queryPointer(Display* d, Window r, int s) {
    (void)s;
    Window rb, ch;
    int rx, ry, wx, wy;
    unsigned m;
    XQueryPointer(d, r, &rb, &ch, &rx, &ry, &wx, &wy, &m);
}
static void queryKeymap(Display* d, Window r, int s) {
    (void)r;
    (void)s;
    char k[32];
    XQueryKeymap(d, k);
}
static void motionFlush(Display* d, Window r, int s) {
    (void)r;
    XTestFakeMotionEvent(d, s, 639, 399, CurrentTime);
    XFlush(d);
}
static void motionSync(Display* d, Window r, int s) {
    (void)r;
    XTestFakeMotionEvent(d, s, 639, 399, CurrentTime);
    XSync(d, False);
}

// The watcher's period with nothing but its X reads in it.
static int ticks(Display* d, Window r, int s, int seconds, int reads) {
    const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    const struct timespec period = {0, 30 * 1000 * 1000};
    for (int i = 0; i < seconds * 1000 / 30; ++i) {
        nanosleep(&period, NULL);
        if (reads >= 2) queryPointer(d, r, s);
        if (reads >= 3) monitorsActive(d, r, s);
        if (reads >= 2) queryKeymap(d, r, s);
    }
    const double w1 = now(CLOCK_MONOTONIC), c1 = now(CLOCK_PROCESS_CPUTIME_ID);
    printf("30 ms ticks with %d X reads each, %d s: %.3f %% of a core\n", reads == 3 ? 3 : reads == 2 ? 2 : 0, seconds,
           100.0 * (c1 - c0) / (w1 - w0));
    return 0;
}

// N motions with a flush after every `per` of them, then one round trip to see them all
// handled: the server's own pace, with the client's writes batched or not.
static int batches(Display* d, int s, int n) {
    const int pers[] = {1, 10, 100};
    printf("| motions per flush | wall µs per motion | motions/s |\n|---|---|---|\n");
    for (size_t i = 0; i < sizeof pers / sizeof pers[0]; ++i) {
        XSync(d, False);
        const double w0 = now(CLOCK_MONOTONIC);
        for (int j = 0; j < n; ++j) {
            XTestFakeMotionEvent(d, s, 100 + j % 500, 399, CurrentTime);
            if ((j + 1) % pers[i] == 0) XFlush(d);
        }
        XSync(d, False);
        const double w1 = now(CLOCK_MONOTONIC);
        printf("| %d | %.2f | %.0f |\n", pers[i], (w1 - w0) / n, n * 1e6 / (w1 - w0));
    }
    return 0;
}

int main(int argc, char** argv) {
    int tick = 0;  // X reads per tick, 0 for the table of single calls
    if (argc > 2 && strcmp(argv[1], "tick") == 0) tick = 3;
    if (argc > 2 && strcmp(argv[1], "tick2") == 0) tick = 2;
    if (argc > 2 && strcmp(argv[1], "tick0") == 0) tick = 1;
    const int batch = argc > 2 && strcmp(argv[1], "batch") == 0;
    const char* count = tick || batch ? argv[2] : argc > 1 ? argv[1] : "5000";
    const int n = atoi(count);
    Display* d = XOpenDisplay(NULL);
    if (!d || n < 1 || n > 1000000) {
        fprintf(stderr, "x11-calls: no display (or a bad count)\n");
        return 1;
    }
    const int s = DefaultScreen(d);
    const Window r = RootWindow(d, s);
    if (tick) return ticks(d, r, s, n, tick);
    if (batch) return batches(d, s, n);
    const struct {
        const char* name;
        call f;
    } calls[] = {
        {"XRRGetMonitors(get_active=True)", monitorsActive},
        {"XRRGetMonitors(get_active=False)", monitorsKnown},
        {"XQueryPointer", queryPointer},
        {"XQueryKeymap", queryKeymap},
        {"XTestFakeMotionEvent + XFlush", motionFlush},
        {"XTestFakeMotionEvent + XSync", motionSync},
    };
    printf("| X call | wall µs per call | client CPU µs per call |\n|---|---|---|\n");
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        for (int j = 0; j < n / 10; ++j) calls[i].f(d, r, s);
        XSync(d, False);
        const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
        for (int j = 0; j < n; ++j) calls[i].f(d, r, s);
        XSync(d, False);
        const double w1 = now(CLOCK_MONOTONIC), c1 = now(CLOCK_PROCESS_CPUTIME_ID);
        printf("| %s | %.1f | %.1f |\n", calls[i].name, (w1 - w0) / n, (c1 - c0) / n);
    }
    XCloseDisplay(d);
    return 0;
}
