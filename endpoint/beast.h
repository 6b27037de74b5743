// Boost.Beast and Asio names used by the endpoint's connection code.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using request = http::request<http::string_body>;

// Awaiting with this never throws: errors come back as the first tuple element.
inline constexpr auto awaitTuple = net::as_tuple(net::use_awaitable);

struct agent;

// The two long-lived kinds of connection, each taking over the HTTP connection.
// connId: the connection's entry in the agent's connection table.
net::awaitable<void> serveControl(agent& a, beast::tcp_stream stream, request req,
                                  std::uint64_t connId);
net::awaitable<void> serveEvents(agent& a, beast::tcp_stream& stream, const request& req,
                                 std::uint64_t connId);
// The status stream's response header; a HEAD request gets it alone (close: the
// connection ends after it).
http::response<http::empty_body> eventsHeader(const request& req, bool close);

}  // namespace tandrel
