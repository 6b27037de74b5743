// The X11 agent: the display is opened here, explicitly, never from a static initialiser.
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "desktop/x11/system.h"
#include "endpoint/agent.h"
#include "endpoint/log.h"
#include "endpoint/program.h"

namespace tandrel {
namespace {

bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string(type) == "wayland") || (wayland && *wayland);
}

using xSocket = boost::asio::posix::stream_descriptor;

constexpr std::chrono::milliseconds flushDelay{1};

// Each time the X socket turns readable, what arrived is read: a server gone away ends the
// agent then (through the connection's I/O error handler), even while control is off and
// the agent makes no X call of its own.
void watchConnection(const std::shared_ptr<xSocket>& sock) {
    sock->async_wait(xSocket::wait_read, [sock](const boost::system::error_code& ec) {
        if (ec) return;
        x11::serviceConnection();
        watchConnection(sock);
    });
}

}  // namespace

desktop* openDesktop() {
    std::string why;
    if (!x11::openSystemDesktop(why)) {
        logLine(why);
        return nullptr;
    }
    if (waylandSession()) {
        // XWayland carries the connection: the compositor hands its synthetic input only to
        // X11 programs, never to Wayland-native windows.
        logLine("Wayland session: running through XWayland, so input from the helper reaches "
                "only X11 programs");
    }
    return &systemDesktop();
}

int runPolicyMode() {
    std::fputs("-enable-sas exists only on Windows: there is no Ctrl+Alt+Del policy to set "
               "on this desktop\n",
               stderr);
    return 1;
}

void startBeside(agent& a) {
    // Input the portable code sends outside a burst of commands still reaches the server
    // within a millisecond.
    auto timer = std::make_shared<boost::asio::steady_timer>(a.ex);
    auto armed = std::make_shared<bool>(false);
    x11::setFlushSoon([timer, armed] {
        if (*armed) return;
        *armed = true;
        timer->expires_after(flushDelay);
        timer->async_wait([armed](const boost::system::error_code& ec) {
            *armed = false;
            if (!ec) systemDesktop().flushInput();
        });
    });
    // A descriptor of its own, so that Xlib's stays open whatever asio does with this one.
    const int fd = ::dup(x11::connectionFd());
    if (fd < 0) return;
    watchConnection(std::make_shared<xSocket>(a.ex, fd));
}

}  // namespace tandrel
