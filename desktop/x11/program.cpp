// What the X11 agent adds once it serves: the flush of input sent outside a burst of
// commands, and the watch on the X connection. (The display is opened by the Linux
// program's openDesktop, explicitly, never from a static initialiser.)
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <unistd.h>

#include "desktop/x11/program.h"
#include "desktop/x11/system.h"
#include "endpoint/agent.h"

namespace tandrel {
namespace {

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

// What the X11 agent runs beside it, once it serves (see desktop/posix/program.cpp, which
// picks the desktop).
void x11::startProgram(agent& a) {
    // First, while the agent has no other thread: the guardian is forked from this one.
    x11::guardHeldInput();
    x11::takeBackBorrowedKeys();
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
