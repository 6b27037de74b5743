// Fuzzes the message decoder and what a decoded message does on a simulated desktop.
//
// The input is a session: parts separated by NUL bytes (no JSON text holds a raw NUL).
// A part that starts with byte 0x01 is the local user instead of the page: its second
// byte either moves the mouse by a few pixels or presses/releases the Pause key, and a
// watcher tick follows. Every other part is one control message. The hand clock moves
// on by an amount taken from the part's length, so notices, pauses and move memory all
// come into play. Control is switched on first, so commands reach the desktop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatch.h"
#include "core/msg.h"
#include "core/server.h"
#include "core/session.h"
#include "core/watch.h"
#include "desktop/sim/sim_desktop.h"
#include "tests/fuzz/checks.h"

using namespace tandrel;
using tandrel::fuzz::fault;

namespace {

constexpr auto noticeGap = 400ms;

struct page {
    std::vector<std::string> written;
    int closes = 0;
};

void localUser(simDesktop& sim, server& s, std::string_view part) {
    const auto b = part.size() > 1 ? static_cast<unsigned char>(part[1]) : 0u;
    if (b & 1) {
        sim.pauseDown = (b & 2) != 0;
    } else {
        const int step = static_cast<int>(b >> 2) - 32;  // -32 .. 31 pixels
        sim.cursor.x = std::clamp(sim.cursor.x + step, 0, sim.width - 1);
        sim.cursor.y = std::clamp(sim.cursor.y - step / 2, 0, sim.height - 1);
    }
    watchTick(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    simDesktop sim;
    sim.cursor = {960, 540};
    sim.wins = {{66, u"Tandrel agent", true, 0, 0, false, {720, 220, 1200, 860}},
                {0x10002, u"Notes <&>", true, 0, 0, true, {100, 100, 900, 700}},
                {0x10004, u"Tooltip", true, 0x80, 0, false, {10, 10, 60, 30}}};
    sim.sasLoadError = "The specified module could not be found.";
    desktop d = sim.bind();
    handClock hc;
    server s{d, hc.bind()};
    page pg;
    auto ch = std::make_shared<channel>(
        channel{[&pg](std::string text) { pg.written.push_back(std::move(text)); }, [&pg] { ++pg.closes; }});

    sessionBegin(s, ch);
    if (!sessionMessage(s, R"({"t":"enable"})")) fault("enable did not decode");

    timePoint lastNotice = distantPast;
    std::size_t checked = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view part = input.substr(start, end - start);
        start = end + 1;

        hc.advance(std::chrono::milliseconds(17 * (part.size() % 37)));
        if (!part.empty() && part[0] == '\x01') {
            localUser(sim, s, part);
        } else {
            // Decoding twice gives the same verdict: nothing in the decoder carries over.
            const bool decodes = decodeMsg(part).has_value();
            if (decodes != decodeMsg(part).has_value()) fault("decoder is not deterministic");
            const handled h = sessionMessage(s, part);
            // The rest of an unfinished command, at once: the fuzzed desktop never waits.
            for (commandWait w = h.wait; w; w = resumeCommand(s)) {}
            const bool ok = h.ok;
            if (ok != decodes) fault("session and decoder disagree");
            if (!ok) break;
        }

        // Control off means nothing is held, on the record and on the desktop.
        if (!s.enabled || s.now() < s.pausedTill) {
            if (!s.held.empty() || !s.buttons.empty()) fault("keys or buttons held while control is not active");
        }
        for (; checked < pg.written.size(); ++checked) {
            tandrel::fuzz::checkMessage(pg.written[checked]);
            if (pg.written[checked] == "{\"t\":\"act\"}\n") {
                if (s.now() - lastNotice <= noticeGap) fault("two activity notices within 400 ms");
                lastNotice = s.now();
            }
        }
    }

    sessionEnd(s, ch);
    if (s.conn || s.enabled || s.status() != "idle") fault("session end did not return to idle");
    if (!s.held.empty() || !s.buttons.empty()) fault("session end left keys or buttons held");
    tandrel::fuzz::downSet down;
    down.replay(sim.sent);
    if (!down.empty()) fault("a key or button is still down on the desktop");
    if (pg.closes != 0) fault("the current channel was closed by its own session");
    return 0;
}
