// Fuzzes a whole control session as raw bytes from the page's side: a valid WebSocket
// handshake, then the input as it stands (frames, fragments, pings, closes, garbage),
// into the real agent running in-process. Afterwards the agent must have ended or kept
// the connection without harm, and once the peer is gone be back at idle with nothing
// held, and still admit and greet the next connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/agent_harness.h"

using namespace tandrel::fuzz;

namespace {

constexpr std::string_view handshake =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Origin: http://127.0.0.1:8787\r\n\r\n";

// The 101 answer and the greeting behind it: {"t":"hello"} and a newline, unmasked.
constexpr std::string_view hello = "\x81\x0e{\"t\":\"hello\"}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    inProcessAgent& ag = theAgent();
    {
        peer p(ag.port);
        std::size_t off = 0;
        settle(ag, [&] {
            off = p.push(handshake, off);
            p.pull();
            return p.ended || p.received.find(hello) != std::string::npos;
        }, "no answer to a valid handshake");
        if (p.received.compare(0, 12, "HTTP/1.1 101") != 0) fault("handshake refused:", p.received.substr(0, 200));
        if (p.ended) fault("the agent closed a fresh session");
        feed(ag, p, std::string_view(reinterpret_cast<const char*>(data), size));
        p.close();
        checkSettled(ag);
    }
    return 0;
}
