// Baseline for the benchmark: a minimal WebSocket echo on Boost.Beast, built the way the
// agent is (one io_context, one thread, C++20 coroutines, as_tuple awaits), so that the
// agent's figures can be split into what the framework costs and what the agent adds.
// Listens on 127.0.0.1 on a free port, prints "port N", ends when its standard input closes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
constexpr auto awaitTuple = net::as_tuple(net::use_awaitable);

net::awaitable<void> session(tcp::socket socket) {
    socket.set_option(tcp::no_delay(true));
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    if (auto [ec] = co_await ws.async_accept(awaitTuple); ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, awaitTuple);
        if (ec) co_return;
        ws.text(ws.got_text());
        auto [wec, wn] = co_await ws.async_write(buffer.data(), awaitTuple);
        if (wec) co_return;
        buffer.consume(buffer.size());
    }
}

net::awaitable<void> listen(tcp::acceptor acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(awaitTuple);
        if (ec) co_return;
        net::co_spawn(acceptor.get_executor(), session(std::move(socket)), net::detached);
    }
}

int main() {
    net::io_context ioc(1);
    tcp::acceptor acceptor(ioc, {net::ip::make_address_v4("127.0.0.1"), 0});
    std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {}
        ::_exit(0);
    }).detach();
    net::co_spawn(ioc, listen(std::move(acceptor)), net::detached);
    ioc.run();
}
