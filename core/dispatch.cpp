#include "core/dispatch.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/watch.h"
#include "desktop/input.h"
#include "desktop/sas.h"
#include "desktop/utf.h"
#include "desktop/window_list.h"

namespace tandrel {
namespace {

constexpr auto noticeGap = 400ms;
constexpr auto moveMemory = 500ms;
constexpr std::size_t textLimit = 256;  // characters starting at byte offset 0..255 are typed

void typeText(server& s, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && i < textLimit;) {
        const utf8Step step = utf8At(text, i);
        s.noteRefused(typeRune(s.d, step.rune));
        // A byte that does not start a valid sequence is one character, U+FFFD.
        i += step.valid ? step.size : 1;
    }
}

void pressButton(server& s, std::int64_t b, bool down) {
    s.noteRefused(button(s.d, b, down));
    if (static_cast<std::uint64_t>(b) > 2) return;  // not a button: nothing was sent
    if (down) s.buttons.insert(b);
    else s.buttons.erase(b);
}

// Carries out one command while control is active; returns an error text for the page.
std::optional<std::string> carryOut(server& s, const msg& m) {
    const std::string& t = m.T;
    if (t == "mv") {
        noteMove(s, m.X, m.Y);
        s.noteRefused(moveTo(s.d, m.X, m.Y));
    } else if (t == "btn") {
        noteMove(s, m.X, m.Y);
        s.noteRefused(moveTo(s.d, m.X, m.Y));
        if (m.Down) notePress(s);
        pressButton(s, m.B, m.Down);
    } else if (t == "key") {
        pressKey(s, m.Code, m.Down);
    } else if (t == "combo") {
        for (const auto& k : m.Keys) pressKey(s, k, true);
        for (auto k = m.Keys.rbegin(); k != m.Keys.rend(); ++k) pressKey(s, *k, false);
    } else if (t == "text") {
        typeText(s, m.S);
    } else if (t == "wheel") {
        s.noteRefused(wheel(s.d, m.DX, m.DY));
    } else if (t == "focus") {
        focus(s.d, m.H);
    } else if (t == "gather") {
        gather(s.d);
    } else if (t == "sas") {
        if (auto e = sendSAS(s.d)) return e->text;
    }
    return std::nullopt;
}

jvalue windowListValue(const std::vector<win>& list) {
    if (list.empty()) return nullptr;  // the page expects null, not [], for no windows
    jarray a;
    a.reserve(list.size());
    for (const win& w : list)
        a.emplace_back(jobject{{"h", w.H}, {"title", w.Title}, {"min", w.Min}});
    return a;
}

}  // namespace

void dispatch(server& s, const msg& m) {
    if (m.T == "enable" || m.T == "disable") {
        s.setEnabled(m.T == "enable");
        return;
    }
    const timePoint now = s.now();
    const bool active = s.enabled && now > s.pausedTill;
    if (!active) return;  // dropped without a reply, whatever it asked for
    if (now > s.lastAct + noticeGap) {
        s.lastAct = now;
        s.send({{"t", "act"}});
    }
    // No other task runs between the check above and here (one thread, and send only
    // queues), so control is still enabled.
    if (auto err = carryOut(s, m)) {
        s.send({{"m", *err}, {"t", "err"}});
        return;
    }
    // What this desktop could do only in part, told before any answer to the command.
    if (s.d.noticeAfter) {
        if (auto notice = s.d.noticeAfter(m.T)) s.send({{"m", *notice}, {"t", "err"}});
    }
    if (m.T == "wins" || m.T == "gather")
        s.send({{"list", windowListValue(windows(s.d).list)}, {"t", "wins"}});
}

void pressKey(server& s, std::string_view code, bool down) {
    const std::optional<key> k = lookupKey(code);
    if (!k) return;
    s.noteRefused(keyEvent(s.d, k->vk, k->ext, down));
    if (down) s.held.insert(*k);
    else s.held.erase(*k);
}

void noteMove(server& s, double x, double y) {
    const screenSize sz = screen(s.d);
    const timePoint now = s.now();
    // Entries are in time order, so the stale ones are all at the front; a fast helper
    // keeps hundreds of thousands here, and scanning them all per move would be quadratic.
    while (!s.recent.empty() && now - s.recent.front().t >= moveMemory) s.recent.pop_front();
    // NaN counts as 0, like the pointer move itself.
    auto clamp01 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    // Screen sizes are 32-bit, so these products stay far inside double and int64 range.
    const auto px = static_cast<std::int64_t>(static_cast<double>(sz.w - 1) * clamp01(x));
    const auto py = static_cast<std::int64_t>(static_cast<double>(sz.h - 1) * clamp01(y));
    s.recent.push_back({px, py, now});
}

}  // namespace tandrel
