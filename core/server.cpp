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
    // The rest of a command given before is not carried out once control changes.
    pending.reset();
    if (on && !enabled) {
        // The watcher's first comparison after switching on is against where the cursor
        // is now, not where it was when control was last on.
        // A failed read keeps the last known place, which the first good read then replaces.
        const std::optional<point> p = d.getCursorPos();
        if (p) {
            lastX = p->x;
            lastY = p->y;
        }
        rebase = !p;
        recent.clear();
    }
    if (!on) {
        releaseAll();
        blocked = blockKind::none;
        higherSeen = higherSettled = pressedHigher = false;
        grabSince = distantPast;
        grabTicks = 0;
    }
    enabled = on;
    // After the releases: a desktop that ends its input session here has sent them first.
    if (d.controlChanged) d.controlChanged(on);
    if (changed) changed();
}

void server::releaseAll() {
    for (const key& k : held) noteRefused(keyEvent(d, k.vk, k.ext, false));
    held.clear();
    // A button left down would turn the local user's next motion into a drag.
    for (const std::int64_t b : buttons) noteRefused(button(d, b, false));
    buttons.clear();
    // Released now, not whenever the next command comes: there may be none.
    flushInput();
}

void server::flushInput() {
    if (d.flushInput) d.flushInput();
}

void server::syncInput() {
    flushInput();
    if (d.syncInput) d.syncInput();
}

void server::noteRefused(std::uint32_t records) {
    if (blocked == blockKind::none) refused += records;
}

std::string_view server::status() const {
    if (!conn) return "idle";
    if (!enabled) return "linked";
    if (now() < pausedTill) return "paused";
    switch (blocked) {
        case blockKind::secureScreen: return "blocked\nsecure";
        case blockKind::adminWindow: return "blocked\nadmin";
        case blockKind::consent: return "blocked\nconsent";
        case blockKind::locked: return "blocked\nlocked";
        case blockKind::none: break;
    }
    return "control";
}

}  // namespace tandrel
