#define _GNU_SOURCE
// The X server's own limit, for the X11 benchmark: a bare XTest client that does nothing
// but turn pointer positions into XTest motions. It listens on 127.0.0.1 (it prints
// "port N"), serves one connection at a time, and reads records of 4 bytes (x, y: 16-bit
// little-endian pixels). It ends when its standard input closes.
//
//   xtest-client per-move    each motion is written to the X server at once (XFlush per record)
//   xtest-client per-burst   the motions of one read go out together (one XFlush per read),
//                            as an agent that flushes when no more bytes wait
//
//   cc -O2 bench/xtest_client.c -o build/bench/xtest-client -lX11 -lXtst
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int listenLoopback(void) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (struct sockaddr*)&a, &len) != 0)
        return -1;
    printf("port %u\n", ntohs(a.sin_port));
    fflush(stdout);
    return fd;
}

// Serves one connection until it closes; 0 when standard input closed meanwhile.
static int serve(Display* d, int screen, int fd, int perMove) {
    unsigned char buf[65536];
    size_t have = 0;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return 0;
        const ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n <= 0) return 1;
        have += (size_t)n;
        size_t at = 0;
        for (; at + 4 <= have; at += 4) {
            const int x = buf[at] | buf[at + 1] << 8, y = buf[at + 2] | buf[at + 3] << 8;
            XTestFakeMotionEvent(d, screen, x, y, CurrentTime);
            if (perMove) XFlush(d);
        }
        if (!perMove) XFlush(d);
        memmove(buf, buf + at, have - at);
        have -= at;
    }
}

int main(int argc, char** argv) {
    const int perMove = argc > 1 && strcmp(argv[1], "per-move") == 0;
    if (argc < 2 || (!perMove && strcmp(argv[1], "per-burst") != 0)) {
        fprintf(stderr, "usage: %s per-move|per-burst\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    int ev, er, maj, min;
    if (!d || !XTestQueryExtension(d, &ev, &er, &maj, &min)) {
        fprintf(stderr, "xtest-client: no display with XTEST\n");
        return 1;
    }
    const int lfd = listenLoopback();
    if (lfd < 0) return 1;
    struct pollfd p[2] = {{lfd, POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) break;
        const int fd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int more = serve(d, DefaultScreen(d), fd, perMove);
        close(fd);
        if (!more) break;
    }
    XCloseDisplay(d);
    return 0;
}
