#include "core/server.h"

#include "desktop/input.h"

namespace tandrel {

void server::send(jobject value) {
    // Hold our own reference: a write may run the channel's close path.
    const std::shared_ptr<channel> c = conn;
    if (!c) return;
    c->write(messageText(std::move(value)));
}

void server::setEnabled(bool on) {
    if (on && !enabled) {
        // The watcher's first comparison after switching on is against where the cursor
        // is now, not where it was when control was last on.
        // A failed read keeps the last known place.
        if (const std::optional<point> p = d.getCursorPos()) {
            lastX = p->x;
            lastY = p->y;
        }
        recent.clear();
    }
    if (!on) releaseAll();
    enabled = on;
    if (changed) changed();
}

void server::releaseAll() {
    for (const key& k : held) keyEvent(d, k.vk, k.ext, false);
    held.clear();
    // A button left down would turn the local user's next motion into a drag.
    for (const std::int64_t b : buttons) button(d, b, false);
    buttons.clear();
}

std::string_view server::status() const {
    if (!conn) return "idle";
    if (!enabled) return "linked";
    if (now() < pausedTill) return "paused";
    return "control";
}

}  // namespace tandrel
