#include "core/dispatch.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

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

constexpr const char* comboTooLong = "A key combination has at most 32 keys";

// How long a text is typed before everything else gets its turn: a text may have up to
// textLimit characters, and on X11 one may cost a few round trips (a spare keycode given
// anew asks for the keyboard's map), so one go at all of it could hold the agent for tens
// of milliseconds.
constexpr auto typingStep = 2ms;

// Types the text from byte offset at. A wait when the desktop needs one before the next
// character, or (zero) when this go has taken typingStep.
commandWait typeText(server& s, std::string_view text, std::size_t& at) {
    const timePoint from = s.now();
    // At least one character per go, whatever the clock says.
    for (bool first = true; at < text.size() && at < textLimit; first = false) {
        if (!first && s.now() - from >= typingStep) return 0ms;
        const utf8Step step = utf8At(text, at);
        const std::vector<inputBytes> records = runeRecords(s.d, step.rune);
        if (const auto w = inputWait(s.d, records); w > 0ms) return w;
        s.noteRefused(sendRecords(s.d, records));
        // A byte that does not start a valid sequence is one character, U+FFFD.
        at += step.valid ? step.size : 1;
    }
    return std::nullopt;
}

// How long before the presses of these keys can all go (one the layout lacks needs a
// spare keycode).
std::chrono::milliseconds pressWait(server& s, const std::vector<std::string>& codes) {
    std::vector<inputBytes> downs;
    for (const std::string& c : codes)
        if (const std::optional<key> k = lookupKey(c)) downs.push_back(keyEventRecord(s.d, k->vk, k->ext, true));
    return inputWait(s.d, downs);
}

void pressButton(server& s, std::int64_t b, bool down) {
    s.noteRefused(button(s.d, b, down));
    if (static_cast<std::uint64_t>(b) > 2) return;  // not a button: nothing was sent
    if (down) s.buttons.insert(b);
    else s.buttons.erase(b);
}

// Carries a command on from where u left it, while control is active: a wait when it is not
// finished; err is set to an error text for the page.
commandWait advance(server& s, unfinished& u, std::optional<std::string>& err) {
    const msg& m = u.m;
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
        if (m.Down)
            if (const auto w = pressWait(s, {m.Code}); w > 0ms) return w;
        pressKey(s, m.Code, m.Down);
    } else if (t == "combo") {
        if (m.Keys.size() > comboLimit) {
            err = comboTooLong;
            return std::nullopt;
        }
        if (const auto w = pressWait(s, m.Keys); w > 0ms) return w;
        for (const auto& k : m.Keys) pressKey(s, k, true);
        for (auto k = m.Keys.rbegin(); k != m.Keys.rend(); ++k) pressKey(s, *k, false);
    } else if (t == "text") {
        return typeText(s, m.S, u.at);
    } else if (t == "wheel") {
        s.noteRefused(wheel(s.d, m.DX, m.DY));
    } else if (t == "focus") {
        focus(s.d, m.H);
    } else if (t == "gather") {
        if (u.at == 0) {
            u.g = gatherStart(s.d);
            u.at = 1;
        }
        return gatherStep(s.d, u.g, s.now());
    } else if (t == "sas") {
        if (auto e = sendSAS(s.d)) err = e->text;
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

// Runs a command on; once it is finished, tells the page what it must know of it.
commandWait run(server& s, unfinished u) {
    std::optional<std::string> err;
    if (const commandWait w = advance(s, u, err)) {
        // What went out so far is taken by the system before the wait, which X11 counts
        // from the moment its clients may have read it.
        if (*w > 0ms) s.syncInput();
        else s.flushInput();
        s.pending = std::move(u);
        return w;
    }
    if (err) {
        s.send({{"m", *err}, {"t", "err"}});
        return std::nullopt;
    }
    // What this desktop could do only in part, told before any answer to the command.
    if (s.d.noticeAfter) {
        if (auto notice = s.d.noticeAfter(u.m.T)) s.send({{"m", *notice}, {"t", "err"}});
    }
    if (u.m.T == "wins" || u.m.T == "gather")
        s.send({{"list", windowListValue(windows(s.d).list)}, {"t", "wins"}});
    return std::nullopt;
}

}  // namespace

commandWait dispatch(server& s, const msg& m) {
    if (m.T == "enable" || m.T == "disable") {
        s.setEnabled(m.T == "enable");
        return std::nullopt;
    }
    const timePoint now = s.now();
    const bool active = s.enabled && now > s.pausedTill;
    if (!active) return std::nullopt;  // dropped without a reply, whatever it asked for
    if (now > s.lastAct + noticeGap) {
        s.lastAct = now;
        s.send({{"t", "act"}});
    }
    // No other task runs between the check above and here (one thread, and send only
    // queues), so control is still enabled.
    unfinished u;
    u.from = s.conn;
    u.pausedTill = s.pausedTill;
    u.m = m;
    return run(s, std::move(u));
}

commandWait resumeCommand(server& s) {
    if (!s.pending) return std::nullopt;
    unfinished u = std::move(*s.pending);
    s.pending.reset();
    // Dropped, as a command given then would be, when its page has gone, control went off
    // or the local user took over meanwhile.
    const bool still = u.from == s.conn && s.enabled && s.pausedTill == u.pausedTill &&
                       s.now() > s.pausedTill;
    if (!still) return std::nullopt;
    return run(s, std::move(u));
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
