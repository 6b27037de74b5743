// The running agent: the accept loop and its routes, the take-over watcher and the
// idle exit, all as coroutines on one io_context run by one thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

#include "core/server.h"
#include "endpoint/connection_table.h"

namespace tandrel {

// What one client may hold of the agent. Without these, a program that opens connections
// and never finishes a request, or a page gone silent, would hold them for ever.
struct agentLimits {
    // The time a request's header (and its small body) may take to arrive.
    std::chrono::milliseconds requestWait{10000};
    // The time one event may wait to be taken by its status stream before it is dropped.
    std::chrono::milliseconds eventWait{10000};
    // After this much silence from the service page, a ping; after twice this with nothing
    // heard (pongs included), the session ends.
    std::chrono::milliseconds pageSilence{10000};
    // HTTP connections open at once; beyond it the oldest idle one makes room.
    std::size_t connections = 256;
};

struct agent {
    server& s;
    boost::asio::any_io_executor ex;
    // Ends the agent with this exit status. The process's version never returns; tests
    // stop their io_context instead.
    std::function<void(int status)> exit;
    agentLimits limits{};
    connectionTable conns{};
};

// Starts every task of the agent on a.ex, serving on the given listener.
void startAgent(agent& a, boost::asio::ip::tcp::acceptor listener);

// Releases everything held, then ends the agent; every exit path goes through here, so no
// key or button injected as down stays down on the user's PC after the agent is gone.
void exitAgent(agent& a, int status);

}  // namespace tandrel
