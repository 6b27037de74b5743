// The running agent: the accept loop and its routes, the take-over watcher and the
// idle exit, all as coroutines on one io_context run by one thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>

#include "core/server.h"

namespace tandrel {

struct agent {
    server& s;
    boost::asio::any_io_executor ex;
    // Ends the agent with this exit status. The process's version never returns; tests
    // stop their io_context instead.
    std::function<void(int status)> exit;
};

// Starts every task of the agent on a.ex, serving on the given listener.
void startAgent(agent& a, boost::asio::ip::tcp::acceptor listener);

// Releases everything held, then ends the agent; every exit path goes through here, so no
// key or button injected as down stays down on the user's PC after the agent is gone.
void exitAgent(agent& a, int status);

}  // namespace tandrel
