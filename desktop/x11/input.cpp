#include "desktop/x11/input.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "desktop/input.h"
#include "desktop/utf.h"
#include "desktop/x11/display.h"
#include "desktop/x11/guardian.h"
#include "desktop/x11/keyboard.h"
#include "desktop/x11/keysyms.h"
#include "desktop/x11/raw_events.h"

namespace tandrel::x11 {
namespace {

// One wheel click is 120 units, as on Windows. A record asking for more clicks than this
// scrolls this far and no further: no wheel does more in one event.
constexpr std::int64_t wheelStep = 120;
constexpr std::int64_t maxClicks = 100;

struct inputState {
    connection* c = nullptr;
    keyboard kb;
    // Wheel units not yet worth a click, per axis, so that small deltas add up.
    std::int64_t restV = 0;
    std::int64_t restH = 0;
    // A typed character's high surrogate, waiting for its low half.
    char16_t high = 0;
    keyboard::press typed;
    // The cursor as last asked, answered again while the pointer cannot have moved.
    std::optional<point> pointer;
};

// The pointer on the primary monitor; nothing when it is on another screen of the display.
std::optional<point> askPointer(connection& c) {
    Window rootBack = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(c.dpy, c.root, &rootBack, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    const rect mon = primaryMonitor(c);
    return point{rx - mon.left, ry - mon.top};
}

void click(connection& c, unsigned buttonNo, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        XTestFakeButtonEvent(c.dpy, buttonNo, True, CurrentTime);
        XTestFakeButtonEvent(c.dpy, buttonNo, False, CurrentTime);
    }
}

// Adds units to rest and clicks `more` (positive) or `less` (negative) once per 120.
void scroll(connection& c, std::int64_t& rest, std::int32_t units, unsigned more, unsigned less) {
    rest += units;
    std::int64_t clicks = rest / wheelStep;  // truncates toward zero, keeping the sign
    rest -= clicks * wheelStep;
    clicks = std::clamp(clicks, -maxClicks, maxClicks);
    if (clicks > 0) click(c, more, clicks);
    else if (clicks < 0) click(c, less, -clicks);
}

std::uint32_t sendMouse(inputState& st, const mouseInput& m) {
    connection& c = *st.c;
    if (m.flags & mouseFlag::move) {
        ownMotionSent(c);
        if (m.flags & mouseFlag::absolute) {
            // 0..65535 across the primary monitor, landing where Windows puts it:
            // dx * width / 65536, truncated.
            const rect mon = primaryMonitor(c);
            const std::int64_t w = mon.right - mon.left, h = mon.bottom - mon.top;
            const std::int64_t ax = std::clamp<std::int64_t>(m.dx, 0, 65535);
            const std::int64_t ay = std::clamp<std::int64_t>(m.dy, 0, 65535);
            XTestFakeMotionEvent(c.dpy, c.screen, static_cast<int>(mon.left + ax * w / 65536),
                                 static_cast<int>(mon.top + ay * h / 65536), CurrentTime);
        } else {
            XTestFakeRelativeMotionEvent(c.dpy, m.dx, m.dy, CurrentTime);
        }
    }
    const struct {
        std::uint32_t flag;
        unsigned buttonNo;
        bool down;
    } buttons[] = {
        {mouseFlag::leftDown, 1, true},   {mouseFlag::leftUp, 1, false},
        {mouseFlag::rightDown, 3, true},  {mouseFlag::rightUp, 3, false},
        {mouseFlag::middleDown, 2, true}, {mouseFlag::middleUp, 2, false},
    };
    bool released = false;
    for (const auto& b : buttons) {
        if (!(m.flags & b.flag)) continue;
        if (b.down) tellGuardian(c, held::button, b.buttonNo, true);
        XTestFakeButtonEvent(c.dpy, b.buttonNo, b.down ? True : False, CurrentTime);
        released = released || !b.down;
    }
    if (released) {
        // The guardian forgets a button only once its release has left for the server.
        XFlush(c.dpy);
        for (const auto& b : buttons)
            if ((m.flags & b.flag) && !b.down) tellGuardian(c, held::button, b.buttonNo, false);
    }
    const auto units = static_cast<std::int32_t>(m.data);
    // Positive is away from the user (up, X button 4) and to the right (X button 7).
    if (m.flags & mouseFlag::wheel) scroll(c, st.restV, units, 4, 5);
    if (m.flags & mouseFlag::hwheel) scroll(c, st.restH, units, 7, 6);
    // Written out by flushInput, once per burst of commands rather than once per record.
    if (!c.unflushed) {
        c.unflushed = true;
        if (c.flushSoon) c.flushSoon();
    }
    return 1;
}

// One UTF-16 unit of typed text: a surrogate pair is typed as its one character, on the
// low half's records.
std::uint32_t sendUnit(inputState& st, char16_t unit, bool up) {
    if (isHighSurrogate(unit)) {
        if (!up) st.high = unit;
        return 1;
    }
    if (up) {
        st.kb.charUp(st.typed);
        st.typed = {};
        return 1;
    }
    const char32_t cp = charOfUnit(st.high, unit);
    if (!isLowSurrogate(unit) && st.high) {
        // A high half with no low one after it: that unit was not a character.
        st.high = 0;
        keyboard::press lone;
        if (st.kb.charDown(keysymOfChar(replacementChar), lone)) st.kb.charUp(lone);
    }
    st.high = 0;
    if (st.typed.code) st.kb.charUp(st.typed);  // a press whose release never came
    return st.kb.charDown(keysymOfChar(cp), st.typed) ? 1 : 0;
}

std::uint32_t sendKey(inputState& st, const keyInput& k) {
    const bool up = (k.flags & keyFlag::up) != 0;
    if (k.flags & keyFlag::unicode) return sendUnit(st, static_cast<char16_t>(k.scan), up);
    const KeySym sym = keysymOfVk(k.vk, (k.flags & keyFlag::extended) != 0);
    return st.kb.key(sym, !up) ? 1 : 0;
}

// The spare keycodes that records would need given anew (keysyms with both levels), and
// so how long until they can all go without a reader taking a character for another.
std::chrono::milliseconds waitFor(inputState& st, const std::vector<inputBytes>& records) {
    std::set<std::pair<KeySym, KeySym>> slots;
    char16_t high = st.high;
    for (const inputBytes& r : records) {
        if (recordType(r) != 1) continue;
        const keyInput k = keyFrom(r);
        if (k.flags & keyFlag::up) continue;
        std::optional<std::pair<KeySym, KeySym>> need;
        if (k.flags & keyFlag::unicode) {
            const auto unit = static_cast<char16_t>(k.scan);
            if (isHighSurrogate(unit)) {
                high = unit;
                continue;
            }
            const char32_t cp = charOfUnit(high, unit);
            high = 0;
            need = st.kb.slotNeeded(keysymOfChar(cp), true);
        } else {
            need = st.kb.slotNeeded(keysymOfVk(k.vk, (k.flags & keyFlag::extended) != 0), false);
        }
        if (need) slots.insert(*need);
    }
    return st.kb.slotsWait(slots.size());
}

}  // namespace

void bindInput(desktop& d, connection& c) {
    auto st = std::make_shared<inputState>();
    st->c = &c;
    st->kb.open(c);
    c.takeBackKeys = [st] { st->kb.takeBack(); };

    d.getSystemMetrics = [&c](std::int32_t index) -> std::int32_t {
        const rect mon = primaryMonitor(c);
        if (index == 0) return mon.right - mon.left;
        if (index == 1) return mon.bottom - mon.top;
        return 0;
    };
    d.getCursorPos = [&c, st]() -> std::optional<point> {
        if (!pointerStale(c) && st->pointer) return st->pointer;
        st->pointer = askPointer(c);
        return st->pointer;
    };
    d.getAsyncKeyState = [st](std::int32_t vk) -> std::int16_t {
        if (vk < 0 || vk > 0xFFFF) return 0;
        const KeySym sym = keysymOfVk(static_cast<std::uint16_t>(vk), false);
        if (sym == NoSymbol) return 0;
        const std::vector<KeyCode> codes = st->kb.codesOf(sym);
        const std::optional<bool> told = keyDownSinceLook(*st->c, codes);
        const bool down = told ? *told : [&] {
            const std::bitset<256> now = keymapNow(*st->c);
            return std::any_of(codes.begin(), codes.end(), [&](KeyCode k) { return now[k]; });
        }();
        return down ? static_cast<std::int16_t>(0x8000) : 0;
    };
    // The portable code only fills the record's scan field with it; the X binding types by
    // virtual key. The evdev keycode less 8 is the PC scan code of the key.
    d.mapVirtualKey = [st](std::uint32_t code, std::uint32_t mapType) -> std::uint32_t {
        if (mapType != 0 || code > 0xFFFF) return 0;
        const std::vector<KeyCode> codes =
            st->kb.codesOf(keysymOfVk(static_cast<std::uint16_t>(code), false));
        return codes.empty() || codes.front() < 8 ? 0 : codes.front() - 8u;
    };
    d.flushInput = [&c] {
        if (!c.unflushed) return;
        c.unflushed = false;
        XFlush(c.dpy);
    };
    d.syncInput = [&c] {
        if (!c.unsynced) return;
        c.unsynced = false;
        c.unflushed = false;
        // The server answers only after handling every request before this one. A local
        // round trip like every X reply the agent waits for, made only for a ping.
        XSync(c.dpy, False);
    };
    d.inputWait = [st](const std::vector<inputBytes>& records) { return waitFor(*st, records); };
    d.sendInput = [st](const inputBytes& record) -> std::uint32_t {
        st->c->unsynced = true;
        switch (recordType(record)) {
            case 0: return sendMouse(*st, mouseFrom(record));
            case 1: return sendKey(*st, keyFrom(record));
            default: return 0;
        }
    };
}

}  // namespace tandrel::x11
