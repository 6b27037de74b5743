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

}  // namespace tandrel
