#include "desktop/wayland/binding.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

#include "desktop/input.h"
#include "desktop/wayland/cursor_stream.h"
#include "desktop/wayland/evdev.h"
#include "desktop/wayland/layout.h"
#include "desktop/utf.h"

namespace tandrel::wayland {
namespace {

// One wheel click is 120 units, as on Windows. A record asking for more clicks than this
// scrolls this far and no further: no wheel does more in one event.
constexpr std::int64_t wheelStep = 120;
constexpr std::int64_t maxClicks = 100;
constexpr std::int32_t pauseVk = 19;

constexpr std::string_view noticeText = "Some characters cannot be typed with this keyboard layout: ";

void release(binding& b);

bool compositorBehind(const binding& b) { return b.r.inFlight && b.r.inFlight() >= maxInFlight; }

// Carries one input call out now, keeps it for when the starting session is live (or the
// hold after a move ends, or the compositor has caught up), or refuses it (0) when there is
// no session.
std::uint32_t act(binding& b, std::function<void()> fn, bool move = false) {
    switch (b.ph) {
        case binding::phase::live:
            if (!b.holding && b.waiting.empty() && !compositorBehind(b)) {
                fn();
                return 1;
            }
            [[fallthrough]];
        case binding::phase::starting:
            if (move && !b.waiting.empty() && b.waiting.back().move) {
                b.waiting.back().fn = std::move(fn);
                return 1;
            }
            if (b.waiting.size() >= waitingLimit) b.waiting.pop_front();
            b.waiting.push_back({move, std::move(fn)});
            return 1;
        case binding::phase::off: return 0;
    }
    return 0;
}

// Sends what waited, in order, as far as the compositor keeps up; the rest goes as its
// answers come (route answered).
void drain(binding& b) {
    while (b.ph == binding::phase::live && !b.holding && !b.waiting.empty() && !compositorBehind(b)) {
        std::function<void()> fn = std::move(b.waiting.front().fn);
        b.waiting.pop_front();
        fn();
    }
}

void release(binding& b) {
    b.holding = false;
    if (b.holdTimer) b.holdTimer->cancel();
    drain(b);
}

// Before a button or wheel record: hold while a move just sent may not have reached the
// compositor's idea of the pointer yet.
bool priming(const binding& b) { return !b.primed && b.resends < maxResends; }

// Whether p lies within 2 pixels of the line from a through t (a new pointer's misplaced
// move), rather than somewhere the local user put it.
bool onTheWay(point a, point t, point p) {
    const double dx = t.x - a.x, dy = t.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len < 1) return false;
    const double cross = dx * (p.y - a.y) - dy * (p.x - a.x);
    return std::abs(cross) / len <= 2.0;
}

void holdAfterMove(binding& b) {
    if (b.ph != binding::phase::live || b.holding || !b.moveTarget) return;
    const auto left = (priming(b) ? primeLimit : holdLimit) - (std::chrono::steady_clock::now() - b.movedAt);
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    b.holding = true;
    if (!b.holdTimer) b.holdTimer = std::make_unique<boost::asio::steady_timer>(b.ex);
    b.holdTimer->expires_after(left);
    b.holdTimer->async_wait([&b](const boost::system::error_code& ec) {
        if (!ec && b.holding) release(b);
    });
}

monitorInfo monitorOf(binding& b) {
    if (b.mon.w > 0) return b.mon;
    if (b.r.primary) return b.r.primary();
    return {};
}

// Adds units to rest; returns the whole clicks in it (positive: away from the user or to
// the right, as Windows counts), keeping the remainder.
std::int32_t clicksOf(std::int64_t& rest, std::int32_t units) {
    rest += units;
    const std::int64_t clicks = rest / wheelStep;  // truncates toward zero, keeping the sign
    rest -= clicks * wheelStep;
    return static_cast<std::int32_t>(std::clamp(clicks, -maxClicks, maxClicks));
}

std::uint32_t sendMouse(binding& b, const mouseInput& m) {
    std::uint32_t ok = 1;
    route& r = b.r;
    if (m.flags & mouseFlag::move) {
        if (m.flags & mouseFlag::absolute) {
            // 0..65535 across the primary monitor, landing where Windows puts it:
            // dx * width / 65536, truncated; the stream's pixels are the monitor's.
            const monitorInfo mon = monitorOf(b);
            const std::int64_t ax = std::clamp<std::int64_t>(m.dx, 0, 65535);
            const std::int64_t ay = std::clamp<std::int64_t>(m.dy, 0, 65535);
            const auto px = static_cast<std::int32_t>(ax * mon.w / 65536);
            const auto py = static_cast<std::int32_t>(ay * mon.h / 65536);
            ok &= act(
                b,
                [&b, &r, px, py] {
                    r.pointerTo(px, py);
                    b.moveFrom = b.pointer;
                    b.moveTarget = point{px, py};
                    b.movedAt = std::chrono::steady_clock::now();
                },
                true);
        } else {
            const auto dx = static_cast<double>(m.dx), dy = static_cast<double>(m.dy);
            ok &= act(b, [&r, dx, dy] { r.pointerBy(dx, dy); });
        }
    }
    const struct {
        std::uint32_t flag;
        std::int32_t code;
        bool down;
    } buttons[] = {
        {mouseFlag::leftDown, buttonLeft, true},     {mouseFlag::leftUp, buttonLeft, false},
        {mouseFlag::rightDown, buttonRight, true},   {mouseFlag::rightUp, buttonRight, false},
        {mouseFlag::middleDown, buttonMiddle, true}, {mouseFlag::middleUp, buttonMiddle, false},
    };
    const auto units = static_cast<std::int32_t>(m.data);
    const std::uint32_t pointed = mouseFlag::leftDown | mouseFlag::leftUp | mouseFlag::rightDown |
                                  mouseFlag::rightUp | mouseFlag::middleDown | mouseFlag::middleUp |
                                  mouseFlag::wheel | mouseFlag::hwheel;
    if (m.flags & pointed) holdAfterMove(b);
    for (const auto& bt : buttons)
        if (m.flags & bt.flag) ok &= act(b, [&r, bt] { r.button(bt.code, bt.down); });
    if (m.flags & mouseFlag::wheel) {
        // Windows' positive is away from the user; Wayland's vertical axis grows downward.
        if (const std::int32_t n = clicksOf(b.restV, units))
            ok &= act(b, [&r, n] { r.scroll(0, -n); });
    }
    if (m.flags & mouseFlag::hwheel) {
        if (const std::int32_t n = clicksOf(b.restH, units)) ok &= act(b, [&r, n] { r.scroll(1, n); });
    }
    return ok;
}

void noteUntypeable(binding& b, char32_t cp) {
    // Each character once, in the order first met.
    if (b.untypeable.find(cp) == std::u32string::npos) b.untypeable += cp;
}

std::string utf8Of(char32_t cp) {
    char16_t units[2];
    const int n = toUtf16(cp, units);
    return utf16ToUtf8(std::u16string_view(units, static_cast<std::size_t>(n)));
}

// Types one character: its keysym, where the layout has it.
std::uint32_t charDown(binding& b, char32_t cp) {
    const std::uint32_t sym = keysymOfChar(cp);
    if (sym == 0 || (b.keys && !canType(*b.keys, sym))) {
        // The compositor would drop it silently; the helper is told instead.
        noteUntypeable(b, cp);
        return 0;
    }
    route& r = b.r;
    const std::uint32_t ok = act(b, [&r, sym] { r.keysym(sym, true); });
    if (ok) b.typedSym = sym;
    return ok;
}

std::uint32_t charUp(binding& b) {
    const std::uint32_t sym = b.typedSym;
    if (!sym) return 1;
    b.typedSym = 0;
    route& r = b.r;
    return act(b, [&r, sym] { r.keysym(sym, false); });
}

// One UTF-16 unit of typed text: a surrogate pair is typed as its one character, on the
// low half's records.
std::uint32_t sendUnit(binding& b, char16_t unit, bool up) {
    if (isHighSurrogate(unit)) {
        if (!up) b.high = unit;
        return 1;
    }
    if (up) return charUp(b);
    const char32_t cp = charOfUnit(b.high, unit);
    if (!isLowSurrogate(unit) && b.high) {
        // A high half with no low one after it: that unit was not a character.
        b.high = 0;
        if (charDown(b, replacementChar)) charUp(b);
    }
    b.high = 0;
    if (b.typedSym) charUp(b);  // a press whose release never came
    return charDown(b, cp);
}

std::uint32_t sendKey(binding& b, const keyInput& k) {
    const bool up = (k.flags & keyFlag::up) != 0;
    if (k.flags & keyFlag::unicode) return sendUnit(b, static_cast<char16_t>(k.scan), up);
    const std::optional<std::uint32_t> code = evdevOfVk(k.vk, (k.flags & keyFlag::extended) != 0);
    if (!code) return 0;
    route& r = b.r;
    const std::uint32_t c = *code;
    if (c == KEY_PAUSE && !up && b.ownPause) b.ownPause();
    return act(b, [&r, c, up] { r.key(c, !up); });
}

void dropStream(binding& b) {
    if (b.cursor) closeCursorStream(*b.cursor);
    b.cursor.reset();
    b.pointerKnown = false;
    b.pointer.reset();
}

// The session is live: what waited goes out, in order.
void goLive(binding& b) {
    if (b.ph != binding::phase::starting) return;
    if (b.streamTimer) b.streamTimer->cancel();
    b.ph = binding::phase::live;
    release(b);
}

void ended(binding& b) {
    b.ph = binding::phase::off;
    b.routeReady = false;
    b.settling = false;
    b.primed = false;
    b.resends = 0;
    if (b.streamTimer) b.streamTimer->cancel();
    b.waiting.clear();
    b.holding = false;
    if (b.holdTimer) b.holdTimer->cancel();
    b.moveTarget.reset();
    b.typedSym = 0;
    dropStream(b);
}

void onStream(binding& b, std::uint32_t node, int fd) {
    dropStream(b);
    std::string why;
    cursorEvents ev;
    ev.moved = [&b](std::optional<point> at) {
        b.pointerKnown = true;
        b.pointer = at;
        // The stream tells where the pointer is: from now on every move shows in it. The
        // session's new pointer places moves right only a moment later (see primed).
        if (b.routeReady && b.ph == binding::phase::starting && !b.settling) {
            b.settling = true;
            b.streamTimer->expires_after(pointerSettle);
            b.streamTimer->async_wait([&b](const boost::system::error_code& ec) {
                if (!ec) goLive(b);
            });
        }
        if (!b.moveTarget || b.ph != binding::phase::live) return;
        if (at && at->x == b.moveTarget->x && at->y == b.moveTarget->y) {
            // The compositor has taken the move in: what waited for it may go.
            b.moveTarget.reset();
            b.primed = true;
            if (b.holding) release(b);
        } else if (priming(b) && at && b.moveFrom && onTheWay(*b.moveFrom, *b.moveTarget, *at)) {
            // The new pointer put it short of the place or past it: the same move again.
            ++b.resends;
            b.r.pointerTo(b.moveTarget->x, b.moveTarget->y);
            b.moveFrom = at;
            b.movedAt = std::chrono::steady_clock::now();
        } else if (priming(b)) {
            // Moved by someone else: the local user, whom the agent never fights.
            b.primed = true;
        }
    };
    ev.sized = [&b](std::int32_t w, std::int32_t h) {
        // The stream's size is what its pointer positions are counted in.
        if (w > 0 && h > 0) {
            b.mon.w = w;
            b.mon.h = h;
        }
    };
    ev.gone = [&b](const std::string&) {
        b.cursor.reset();
        b.pointerKnown = false;
        b.pointer.reset();
    };
    b.cursor = openCursorStream(b.ex, node, fd, std::move(ev), why);
}

}  // namespace

void bindInput(desktop& d, binding& b) {
    b.r.ev.ready = [&b] {
        if (b.ph != binding::phase::starting) return;
        b.routeReady = true;
        // Live once the stream is agreed (onStream), or without it after streamWait.
        if (!b.streamTimer) b.streamTimer = std::make_unique<boost::asio::steady_timer>(b.ex);
        b.streamTimer->expires_after(streamWait);
        b.streamTimer->async_wait([&b](const boost::system::error_code& ec) {
            if (!ec) goLive(b);
        });
    };
    b.r.ev.failed = [&b](const std::string& why) {
        ended(b);
        if (b.onFailed && !why.empty()) b.onFailed(why);
    };
    b.r.ev.lost = [&b](const std::string& why) {
        ended(b);
        if (b.onLost) b.onLost(why);
    };
    b.r.ev.stream = [&b](std::uint32_t node, int fd) { onStream(b, node, fd); };
    b.r.ev.answered = [&b] { drain(b); };
    b.r.ev.monitor = [&b](const monitorInfo& m) {
        // A new primary monitor: the stream (if any) still covers the old one until the next
        // session, but sizes for moves follow the monitor at once.
        b.mon = m;
    };

    d.getSystemMetrics = [&b](std::int32_t index) -> std::int32_t {
        const monitorInfo mon = monitorOf(b);
        if (index == 0) return mon.w;
        if (index == 1) return mon.h;
        return 0;
    };
    d.getCursorPos = [&b]() -> std::optional<point> {
        if (!b.pointerKnown) return std::nullopt;
        return b.pointer ? *b.pointer : elsewhere;
    };
    d.getAsyncKeyState = [&b](std::int32_t vk) -> std::int16_t {
        if (vk == pauseVk && b.pauseDown && b.pauseDown()) return static_cast<std::int16_t>(0x8000);
        return 0;
    };
    // The portable code only fills the record's scan field with it; the binding types by
    // virtual key. The evdev code is the key's PC scan code.
    d.mapVirtualKey = [](std::uint32_t code, std::uint32_t mapType) -> std::uint32_t {
        if (mapType != 0 || code > 0xFFFF) return 0;
        return evdevOfVk(static_cast<std::uint16_t>(code), false).value_or(0);
    };
    // Calls go out on the bus as soon as the current handler returns.
    d.flushInput = [] {};
    d.sendInput = [&b](const inputBytes& record) -> std::uint32_t {
        switch (recordType(record)) {
            case 0: return sendMouse(b, mouseFrom(record));
            case 1: return sendKey(b, keyFrom(record));
            default: return 0;
        }
    };
}

void attachBinding(binding& b, const boost::asio::any_io_executor& ex) { b.ex = ex; }

void controlChanged(binding& b, bool on) {
    b.wanted = on;
    if (on) {
        if (b.ph != binding::phase::off) return;
        b.ph = binding::phase::starting;
        b.r.start();
        return;
    }
    if (b.ph == binding::phase::off) return;
    // Everything sent before, the releases last, goes out before the session ends, however
    // far behind the compositor is.
    if (b.ph == binding::phase::live) {
        b.holding = false;
        if (b.holdTimer) b.holdTimer->cancel();
        std::deque<binding::pending> rest;
        rest.swap(b.waiting);
        for (auto& p : rest) p.fn();
    }
    b.r.stop();
    ended(b);
}

std::optional<std::string> takeNotice(binding& b) {
    if (b.untypeable.empty()) return std::nullopt;
    std::string text(noticeText);
    for (std::size_t i = 0; i < b.untypeable.size(); ++i) {
        if (i) text += ' ';
        text += utf8Of(b.untypeable[i]);
    }
    b.untypeable.clear();
    return text;
}

}  // namespace tandrel::wayland
