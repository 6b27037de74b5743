// The control state of the agent: one record for the life of the process.
//
// Every coroutine of the agent (control sessions, status streams, the watcher, the idle
// exit) runs on the one thread that runs the io_context, and only that thread touches this
// record. That is what keeps a command, a key release and a watcher tick from interleaving
// and writes to the channel from overlapping, so the record needs no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json_write.h"
#include "core/msg.h"
#include "desktop/desktop.h"
#include "desktop/keys.h"
#include "desktop/window_list.h"

namespace tandrel {

// The current control channel, as the endpoint provides it. write queues one text
// message (writes never overlap); close drops the network connection at once, without a
// close frame.
struct channel {
    std::function<void(std::string text)> write;
    std::function<void()> close;
};

// An agent-made pointer position in pixels, with the time it was made.
struct move {
    std::int64_t x = 0;
    std::int64_t y = 0;
    timePoint t{};
};

// One open status stream: offer hands it a state name without waiting and returns false
// when its queue (room for 4) is full, so the name is missed.
struct subscriber {
    std::function<bool(const std::string& name)> offer;
};

// What keeps the helper's input from reaching the desktop, as the watcher last saw it.
// Windows drops synthetic input aimed at a secure screen (the lock screen, a UAC prompt,
// Ctrl+Alt+Del) and at windows of a higher integrity level; no agent can get through, so
// the agent says so instead.
// A Wayland desktop's portal may instead hold it until the person at the computer answers
// its consent dialog; the input waits meanwhile (consent).
// On X11 a screen locker holds the keyboard, so the helper's keys would go into its unlock
// prompt (locked).
enum class blockKind { none, secureScreen, adminWindow, consent, locked };

// A command the desktop could not finish at once: a text whose next character needs a
// keycode that is not free yet, a gather waiting for a window manager to restore a window.
// What is left of it goes on after a wait on a timer (see resumeCommand), so that the
// watcher, the status page and the streams run meanwhile; the page's later commands wait
// their turn. It is dropped when its page is no longer current or control changes.
struct unfinished {
    std::shared_ptr<channel> from;
    timePoint pausedTill{};  // the pause as it stood when the command came
    msg m;
    std::size_t at = 0;  // text: the byte offset of the next character
    gathering g;
};

struct server {
    desktop& d;
    clock clk;

    std::shared_ptr<channel> conn;
    bool enabled = false;
    timePoint pausedTill = distantPast;
    std::int64_t lastX = 0;
    std::int64_t lastY = 0;
    std::deque<move> recent;  // oldest first
    std::set<key> held;
    std::set<std::int64_t> buttons;  // mouse buttons the agent pressed and has not released
    timePoint lastAct = distantPast;
    // Computed by every watcher tick while control is on; none while it is off, so that
    // switching control on again during a block tells the page again.
    blockKind blocked = blockKind::none;
    // lastX/lastY are stale (a block or a failed read came between): the next good cursor
    // position becomes them instead of being compared with them.
    bool rebase = false;
    // A window of a higher integrity level: whether the last tick's answer said so, and the
    // settled answer, which changes only when two ticks in a row agree (a window that
    // closes between two calls must not make the page flicker). pressedHigher: the
    // helper's last press went to such a window under the pointer, which stays a block
    // while the pointer is over it.
    bool higherSeen = false;
    bool higherSettled = false;
    bool pressedHigher = false;
    // Another program has held the keyboard on every tick since grabSince (distantPast:
    // not now) for grabTicks ticks; grabAfterInput: the grab began while or just after the
    // helper acted, so it may be what the helper opened (a menu, a window switcher).
    timePoint grabSince = distantPast;
    int grabTicks = 0;
    bool grabAfterInput = false;
    // The agent's own desktop's name, read on the first tick with control on.
    std::optional<std::u16string> ownDesktop;
    std::optional<unfinished> pending;
    // Input records SendInput refused while no block was known. Such a refusal makes up
    // no condition of its own; it is only counted.
    std::uint64_t refused = 0;

    // Called by every setEnabled, which also follows every change of conn: the watcher
    // sleeps while control is off and the published state is current, and this wakes it.
    std::function<void()> changed;

    std::set<subscriber*> subs;
    timePoint subsEmptied = distantPast;  // when the last open stream closed
    std::string state = "idle";
    // Since when the service page has been connected and control on, as the published
    // names tell (kept by publish for the status page); distantPast while not.
    timePoint linkedSince = distantPast;
    timePoint controlSince = distantPast;

    server(desktop& desk, clock c = {}) : d(desk), clk(std::move(c)) {}
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    timePoint now() const { return clk.now(); }

    // Writes one message on the current channel; dropped when there is none.
    void send(jobject value);
    void setEnabled(bool on);
    // Releases every held key and mouse button, and hands the releases on at once.
    void releaseAll();
    // Hands the input sent so far to the system (see desktop::flushInput).
    void flushInput();
    // The same, and returns once the system has handled it (see desktop::syncInput).
    void syncInput();
    // Records what an input call reported: the number of records the system refused.
    void noteRefused(std::uint32_t records);
    // The state name: "idle", "linked", "paused", "control", or while a block holds
    // "blocked" followed by a second line with its kind ("blocked\nsecure",
    // "blocked\nadmin", "blocked\nconsent", "blocked\nlocked"), so that a change of kind is a change of the
    // published text too.
    std::string_view status() const;
};

}  // namespace tandrel
