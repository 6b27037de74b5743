// Only the agent's own user is served: the loopback port is open to every user of the
// machine, and an Origin header is only a browser's promise.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "desktop/desktop.h"

namespace tandrel {

// True when the program at the other end of an accepted connection runs as the agent's
// user. Asked once per connection, before anything is read from it.
bool clientIsAgentUser(const desktop& d, const boost::asio::ip::tcp::socket& accepted);

// When the port cannot be bound: true only when the program listening on it runs as the
// agent's user (the second start of an agent). Connects to it once, waiting at most a
// moment, to see that something listens, then asks who owns the listening socket; reads
// and sends nothing, so whatever the listener does with the connection changes nothing.
// Runs ioc until the answer is known.
bool portHeldByAgentUser(const desktop& d, boost::asio::io_context& ioc,
                         const boost::asio::ip::tcp::endpoint& port);

// True only when the socket listening for connections to this IPv4 address and port is
// known to belong to the agent's user.
bool listenerOfAgentUser(const desktop& d, const boost::asio::ip::tcp::endpoint& port);

}  // namespace tandrel
