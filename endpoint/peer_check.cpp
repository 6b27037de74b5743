#include "endpoint/peer_check.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "desktop/peer_user.h"

namespace tandrel {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// An IPv4 address, also when written as an IPv4-mapped IPv6 one.
std::optional<std::uint32_t> ipv4Of(const net::ip::address& a) {
    if (a.is_v4()) return a.to_v4().to_uint();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_uint();
    return std::nullopt;
}

std::optional<tcpEnds> endsOf(const tcp::endpoint& local, const tcp::endpoint& remote) {
    const auto l = ipv4Of(local.address());
    const auto r = ipv4Of(remote.address());
    if (!l || !r) return std::nullopt;
    return tcpEnds{*l, local.port(), *r, remote.port()};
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
    probe.close();
    if (result) return false;
    // The listener itself, not the socket that took the connection: that one is the
    // listener's program's only until it is closed, and a closed one is given to root.
    return listenerOfAgentUser(d, port);
}

bool listenerOfAgentUser(const desktop& d, const tcp::endpoint& port) {
    if (!port.address().is_v4()) return false;
    return ownedByAgentUser(d, tcpEnds{port.address().to_v4().to_uint(), port.port(), 0, 0});
}

}  // namespace tandrel
