// The agent's one listening socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

namespace tandrel {

// Opens, binds and listens by hand. On Windows the socket is exclusive
// (SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR, which would let a second agent bind the same
// port and share its connections); a failed bind means another agent owns the port.
std::optional<boost::asio::ip::tcp::acceptor> openListener(
    boost::asio::any_io_executor ex, const boost::asio::ip::tcp::endpoint& at, std::string& err);

// Keeps an accepted connection out of every program the agent starts (close-on-exec on
// POSIX, where Asio leaves sockets inheritable). On Windows the agent starts children without
// handle inheritance, or with an explicit list, so there is nothing to do.
void keepFromChildren(boost::asio::ip::tcp::socket& s);

}  // namespace tandrel
