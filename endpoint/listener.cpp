#include "endpoint/listener.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>

#include <cerrno>
#endif

namespace tandrel {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::optional<tcp::acceptor> openListener(net::any_io_executor ex, const tcp::endpoint& at,
                                          std::string& err) {
    tcp::acceptor acc(ex);
    boost::system::error_code ec;
    acc.open(at.protocol(), ec);
    if (!ec) {
#ifdef _WIN32
        BOOL on = TRUE;
        if (::setsockopt(acc.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<const char*>(&on), sizeof on) != 0)
            ec.assign(::WSAGetLastError(), net::error::get_system_category());
#else
        // On Linux this only lets a restarted agent bind past connections in TIME_WAIT;
        // a second live listener on the port is still refused.
        acc.set_option(tcp::acceptor::reuse_address(true), ec);
        // Asio leaves the socket inheritable: a browser started by the agent would keep the
        // port bound after the agent has gone.
        if (!ec && ::fcntl(acc.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
            ec.assign(errno, boost::system::system_category());
#endif
    }
    if (!ec) acc.bind(at, ec);
    if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        err = ec.message();
        return std::nullopt;
    }
    return acc;
}

void keepFromChildren(tcp::socket& s) {
#ifndef _WIN32
    // Should it fail, the child still closes every inherited descriptor before its exec.
    ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
#else
    (void)s;
#endif
}

}  // namespace tandrel
