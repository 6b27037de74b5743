#include "core/watch.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/status_stream.h"
#include "desktop/integrity.h"

namespace tandrel {
namespace {

constexpr std::int64_t tolerance = 3;  // pixels; 3 or less in both axes is the same place
constexpr auto moveMemory = 500ms;
constexpr auto pauseTime = 3s;  // how long a local move pauses the helper
constexpr std::int32_t pauseKey = 19;

constexpr const char* secureText = "Input blocked: Windows is showing a secure screen.";
constexpr const char* adminText = "Input blocked: a window running as administrator is in front.";
// The names of the switch and the button are the dialog's own (GNOME's portal).
constexpr const char* consentText =
    "Waiting for the person at this computer to allow remote control: they must switch on "
    "\"Allow remote interaction\", then click \"Share\". Your input is kept until then.";

constexpr const char* lockedText = "Input blocked: the screen is locked.";
// A grab that outlasts a menu's moment, and one the helper may have opened itself.
constexpr int grabTicksNeeded = 2;
constexpr auto helperGrabTime = 5s;
constexpr auto inputNearGrab = 1s;

bool near(std::int64_t a, std::int64_t b) { return (a > b ? a - b : b - a) <= tolerance; }

// Desktop names are object names, which do not depend on case.
bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// An administrator window is a block only once two ticks in a row say so, and ends only
// once two say it has gone: a window that closes between two calls must not make the page
// flicker. Until the answer settles, a block of another kind that held stays shown, so a
// secure screen followed at once by an administrator window shows no "control" between.
blockKind settle(server& s, blockKind now) {
    if (now != blockKind::adminWindow && now != blockKind::none) return now;
    const bool higher = now == blockKind::adminWindow;
    if (higher == s.higherSeen) s.higherSettled = higher;
    s.higherSeen = higher;
    const blockKind settled = s.higherSettled ? blockKind::adminWindow : blockKind::none;
    if (settled != now && s.blocked != blockKind::none && s.blocked != blockKind::adminWindow)
        return s.blocked;
    return settled;
}

// Another program holding the keyboard is a locked screen once it has held it on two
// ticks in a row; when the grab began while the helper held something or had just acted,
// only once it has lasted 5 s, so a menu or window switcher the helper opened is not one.
bool keyboardLocked(server& s) {
    if (!s.d.keyboardHeldElsewhere || !s.d.keyboardHeldElsewhere()) {
        s.grabSince = distantPast;
        s.grabTicks = 0;
        return false;
    }
    const timePoint now = s.now();
    if (s.grabTicks == 0) {
        s.grabSince = now;
        s.grabAfterInput = !s.held.empty() || !s.buttons.empty() || s.lastAct + inputNearGrab > now;
    }
    if (s.grabTicks < grabTicksNeeded) ++s.grabTicks;
    if (s.grabTicks < grabTicksNeeded) return false;
    return !s.grabAfterInput || now - s.grabSince >= helperGrabTime;
}

const char* blockText(blockKind k) {
    switch (k) {
        case blockKind::secureScreen: return secureText;
        case blockKind::adminWindow: return adminText;
        case blockKind::consent: return consentText;
        case blockKind::locked: return lockedText;
        case blockKind::none: break;
    }
    return "";
}

}  // namespace

void watchTick(server& s) {
    if (const std::string_view name = s.status(); name != s.state) publish(s, std::string(name));
    if (!s.enabled) return;  // nothing is read from the desktop while control is off

    const blockKind was = s.blocked;
    const std::optional<point> p = s.d.getCursorPos();
    s.blocked = settle(s, blockedBy(s, p));
    if (static_cast<std::uint16_t>(s.d.getAsyncKeyState(pauseKey)) & 0x8000u) {
        s.enabled = false;
        s.blocked = blockKind::none;
        s.releaseAll();
        if (s.d.controlChanged) s.d.controlChanged(false);
        s.send({{"t", "kill"}});
        return;
    }
    // A failed read is never a local move. While a secure screen is up, a position read
    // belongs to that screen (or is made up, as (0, 0)), so it is not one either. After any
    // block or failed read, whatever holds now, the first good position starts the
    // comparisons afresh: the user may have moved the mouse on the secure screen.
    const bool usable = p && s.blocked != blockKind::secureScreen;
    if (was != blockKind::none && s.blocked != was) s.rebase = true;
    if (usable && s.rebase) {
        s.lastX = p->x;
        s.lastY = p->y;
        s.rebase = false;
    } else if (usable && hostMoved(s, p->x, p->y)) {
        s.pausedTill = s.now() + pauseTime;
        s.releaseAll();
        s.send({{"ms", 3000}, {"t", "paused"}});
    }
    if (!usable) s.rebase = true;
    // Told once when a block begins or changes kind, never again while it lasts.
    if (s.blocked != was && s.blocked != blockKind::none)
        s.send({{"m", std::string(blockText(s.blocked))}, {"t", "err"}});
}

blockKind blockedBy(server& s, std::optional<point> cursor) {
    desktop& d = s.d;
    if (d.awaitingConsent && d.awaitingConsent()) return blockKind::consent;
    if (!s.ownDesktop)
        s.ownDesktop = (d.ownDesktopName ? d.ownDesktopName() : std::nullopt).value_or(u"Default");
    const std::optional<std::u16string> name = d.inputDesktopName();
    if (!name || !sameName(*name, *s.ownDesktop)) return blockKind::secureScreen;
    if (keyboardLocked(s)) return blockKind::locked;
    if (d.foregroundWindow && windowIsHigher(d, d.foregroundWindow())) return blockKind::adminWindow;
    // Only while the helper's last press went to a higher window: is it still under the
    // pointer?
    if (s.pressedHigher)
        s.pressedHigher = cursor && d.topWindowAt && windowIsHigher(d, d.topWindowAt(*cursor));
    return s.pressedHigher ? blockKind::adminWindow : blockKind::none;
}

void notePress(server& s) {
    desktop& d = s.d;
    if (!d.topWindowAt) return;
    const std::optional<point> p = d.getCursorPos();
    s.pressedHigher = p && windowIsHigher(d, d.topWindowAt(*p));
    if (!s.pressedHigher) return;
    // What the press met is known, not a reading that may flicker.
    s.higherSeen = s.higherSettled = true;
    if (s.blocked != blockKind::none) return;  // told already, or a secure screen holds
    s.blocked = blockKind::adminWindow;
    s.send({{"m", std::string(adminText)}, {"t", "err"}});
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
