#include "endpoint/peer_check.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

#include "desktop/peer_user.h"

namespace tandrel {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::optional<tcpEnds> endsOf(const tcp::endpoint& local, const tcp::endpoint& remote) {
    if (!local.address().is_v4() || !remote.address().is_v4()) return std::nullopt;
    return tcpEnds{local.address().to_v4().to_uint(), local.port(),
                   remote.address().to_v4().to_uint(), remote.port()};
}

}  // namespace

bool clientIsAgentUser(const desktop& d, const tcp::socket& accepted) {
    boost::system::error_code e1, e2;
    const tcp::endpoint agentEnd = accepted.local_endpoint(e1);
    const tcp::endpoint clientEnd = accepted.remote_endpoint(e2);
    if (e1 || e2) return false;
    // The client's own socket: its end is the local one there.
    const auto ends = endsOf(clientEnd, agentEnd);
    return ends && ownedByAgentUser(d, *ends);
}

bool portHeldByAgentUser(const desktop& d, net::io_context& ioc, const tcp::endpoint& port) {
    tcp::socket probe(ioc);
    net::steady_timer limit(ioc, std::chrono::seconds(2));
    boost::system::error_code result = net::error::would_block;
    probe.async_connect(port, [&](const boost::system::error_code& ec) {
        result = ec;
        limit.cancel();
    });
    limit.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) probe.close();
    });
    ioc.restart();
    ioc.run();
    ioc.restart();
    if (result) return false;
    boost::system::error_code e1, e2;
    const tcp::endpoint mine = probe.local_endpoint(e1);
    const tcp::endpoint theirs = probe.remote_endpoint(e2);
    if (e1 || e2) return false;
    // The socket on the listener's side of this connection; it belongs to whoever listens,
    // whether or not the listener has accepted it yet.
    const auto ends = endsOf(theirs, mine);
    if (!ends) return false;
    // The listener's end may still be completing for a moment after the connect: until
    // then it has no owner, so ask again a few times.
    bool same = false;
    for (int attempt = 0; attempt < 10 && !same; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        same = ownedByAgentUser(d, *ends);
    }
    probe.close();
    return same;
}

}  // namespace tandrel
