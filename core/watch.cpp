#include "core/watch.h"

#include <cstdlib>

#include "core/status_stream.h"

namespace tandrel {
namespace {

constexpr std::int64_t tolerance = 3;  // pixels; 3 or less in both axes is the same place
constexpr auto moveMemory = 500ms;
constexpr auto takeOver = 3s;
constexpr std::int32_t pauseKey = 19;

bool near(std::int64_t a, std::int64_t b) { return (a > b ? a - b : b - a) <= tolerance; }

}  // namespace

void watchTick(server& s) {
    if (const std::string_view name = s.status(); name != s.state) publish(s, std::string(name));
    if (!s.enabled) return;  // nothing is read from the desktop while control is off

    const std::optional<point> p = s.d.getCursorPos();
    if (static_cast<std::uint16_t>(s.d.getAsyncKeyState(pauseKey)) & 0x8000u) {
        s.enabled = false;
        s.releaseAll();
        s.send({{"t", "kill"}});
    } else if (p && hostMoved(s, p->x, p->y)) {  // a failed read is never a local move
        s.pausedTill = s.now() + takeOver;
        s.releaseAll();
        s.send({{"ms", 3000}, {"t", "paused"}});
    }
}

bool hostMoved(server& s, std::int64_t x, std::int64_t y) {
    if (near(x, s.lastX) && near(y, s.lastY)) return false;
    s.lastX = x;
    s.lastY = y;
    const timePoint now = s.now();
    // Newest first: past the first stale entry every older one is stale too.
    for (auto m = s.recent.rbegin(); m != s.recent.rend() && now - m->t < moveMemory; ++m)
        if (near(x, m->x) && near(y, m->y)) return false;
    return true;
}

}  // namespace tandrel
