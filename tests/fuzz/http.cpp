// Fuzzes the agent's HTTP side as raw bytes from a client: request lines, headers,
// pipelined requests, upgrades, the page's routes and the status stream, into the real
// agent running in-process. Once the client is gone the agent must have no session or
// stream left and nothing held.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/agent_harness.h"

using namespace tandrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    inProcessAgent& ag = theAgent();
    {
        peer p(ag.port);
        feed(ag, p, std::string_view(reinterpret_cast<const char*>(data), size));
        // An answer, when there is one, is HTTP.
        if (!p.received.empty() && p.received.compare(0, 5, "HTTP/") != 0) fault("answer is not HTTP:", p.received.substr(0, 64));
        p.close();
        checkSettled(ag);
    }
    return 0;
}
