#include "desktop/x11/guardian.h"

#include <X11/extensions/XTest.h>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "desktop/x11/display.h"

namespace tandrel::x11 {
namespace {

// One message: what, and its keycode or button number. Two bytes, so a write is atomic.
constexpr unsigned char keyUp = 0, keyDown = 1, buttonUp = 2, buttonDown = 3;

// The guardian's connection failing means the server is gone, and with it every key.
int quietEnd(Display*) { _exit(0); }

// Leaves the guardian with the socket, its own X connection and /dev/null on 0 to 2: no copy
// of the listening socket, the X socket or the caller's pipes, so none stays open for it.
void keepOnly(int fd) {
    if (fd != 3) {
        dup2(fd, 3);
        close(fd);
    }
    const int null = open("/dev/null", O_RDWR);
    for (int i = 0; i < 3; ++i)
        if (null >= 0 && null != i) dup2(null, i);
    if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
        // A kernel before 5.9: one by one, as far as descriptors go.
        const long most = sysconf(_SC_OPEN_MAX);
        for (long i = 4; i < (most > 0 && most < 65536 ? most : 65536); ++i) close(static_cast<int>(i));
    }
}

}  // namespace

void guard(int fd, Display* dpy) {
    std::bitset<256> keys, buttons;
    unsigned char msg[2];
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, msg + have, sizeof msg - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have < sizeof msg) continue;
        have = 0;
        switch (msg[0]) {
            case keyUp: keys.reset(msg[1]); break;
            case keyDown: keys.set(msg[1]); break;
            case buttonUp: buttons.reset(msg[1]); break;
            case buttonDown: buttons.set(msg[1]); break;
            default: break;
        }
    }
    for (unsigned k = 0; k < keys.size(); ++k)
        if (keys[k]) XTestFakeKeyEvent(dpy, k, False, CurrentTime);
    for (unsigned b = 0; b < buttons.size(); ++b)
        if (buttons[b]) XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    // The releases are handled by the server before the guardian ends.
    XSync(dpy, False);
}

bool startGuardian(connection& c) {
    int fds[2];
    // A socket, not a pipe: a write to a guardian that has gone then fails with EPIPE
    // (MSG_NOSIGNAL) instead of raising SIGPIPE, which would end the agent on the spot.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Only this thread exists in the child: no Xlib state of the agent's is touched.
        close(fds[1]);
        keepOnly(fds[0]);
        // A signal to the agent's whole group (a terminal's hang-up or Ctrl+C, a kill of
        // the group) must leave the guardian to do its work: a session and group of its own,
        // and the signals a terminal sends ignored besides.
        setsid();
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        XSetIOErrorHandler(quietEnd);
        Display* dpy = XOpenDisplay(nullptr);
        if (dpy) guard(3, dpy);
        _exit(0);
    }
    close(fds[0]);
    // Never block the io thread on a guardian that stopped reading.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    c.guardian = fds[1];
    return true;
}

namespace {

// False when the guardian has gone: its end of the socket is closed.
bool send(int fd, unsigned char what, unsigned code) {
    const unsigned char msg[2] = {what, static_cast<unsigned char>(code)};
    ssize_t n;
    do n = ::send(fd, msg, sizeof msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // A full buffer (a guardian that stopped reading for a moment) is no end.
    return n >= 0 || (errno != EPIPE && errno != ECONNRESET && errno != ENOTCONN);
}

constexpr int maxReplacements = 3;

// The guardian has gone: a new one, told what is down; without one, nothing stays down on
// the agent's account.
void replaceGuardian(connection& c) {
    close(c.guardian);
    c.guardian = -1;
    if (c.guardiansReplaced == 0)
        logLine("The process that releases held keys if the agent ends has ended; starting a new one.");
    // One that cannot reach the display ends at once too: a few tries, not one per key.
    if (++c.guardiansReplaced <= maxReplacements && startGuardian(c)) {
        bool told = true;
        for (unsigned k = 0; k < c.guardedKeys.size() && told; ++k)
            if (c.guardedKeys[k]) told = send(c.guardian, keyDown, k);
        for (unsigned b = 0; b < c.guardedButtons.size() && told; ++b)
            if (c.guardedButtons[b]) told = send(c.guardian, buttonDown, b);
        if (told) return;
        close(c.guardian);
        c.guardian = -1;
    }
    logLine("No process can release held keys if the agent ends; the keys and buttons held now are released.");
    for (unsigned k = 0; k < c.guardedKeys.size(); ++k)
        if (c.guardedKeys[k]) XTestFakeKeyEvent(c.dpy, k, False, CurrentTime);
    for (unsigned b = 0; b < c.guardedButtons.size(); ++b)
        if (c.guardedButtons[b]) XTestFakeButtonEvent(c.dpy, b, False, CurrentTime);
    XFlush(c.dpy);
    c.guardedKeys.reset();
    c.guardedButtons.reset();
}

}  // namespace

void tellGuardian(connection& c, held kind, unsigned code, bool down) {
    if (code > 255) return;
    std::bitset<256>& list = kind == held::key ? c.guardedKeys : c.guardedButtons;
    list.set(code, down);
    if (c.guardian < 0) return;
    const unsigned char what = kind == held::key ? (down ? keyDown : keyUp) : (down ? buttonDown : buttonUp);
    if (!send(c.guardian, what, code)) replaceGuardian(c);
}

}  // namespace tandrel::x11
