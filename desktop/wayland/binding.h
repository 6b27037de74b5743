// The Wayland binding's input side: the desktop seam's operations (screen size, cursor,
// key state, SendInput records) carried out through a route (route.h), with the same
// arithmetic as the X11 binding, so that nothing above the seam can tell the two apart.
//
// The route's session exists only while control is on: controlChanged starts it and ends
// it. Input sent while it starts waits (in order) and goes out once it is live; input sent
// while there is none is refused (SendInput's 0).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "desktop/wayland/route.h"

namespace tandrel::wayland {

struct layout;
struct cursorStream;

struct binding {
    enum class phase { off, starting, live };

    route r;
    std::shared_ptr<layout> keys;  // the user's layout; null when unknown
    boost::asio::any_io_executor ex;
    phase ph = phase::off;
    bool wanted = false;  // control is on
    // Input not yet sent, in order. A move directly after a move that waits replaces it:
    // the pointer goes to the latest place either way.
    struct pending {
        bool move = false;
        std::function<void()> fn;
    };
    std::deque<pending> waiting;
    std::shared_ptr<cursorStream> cursor;

    // mutter gives a button to the surface under the pointer as it knew it before the
    // motion just sent, when that motion enters a new surface (seen on mutter 43: a press
    // 1 ms after the motion that entered a window was lost, one 5 ms after arrived). So
    // a button or wheel record that follows a move waits, with all input after it, until
    // the stream shows the pointer there, or holdLimit has passed.
    std::optional<point> moveTarget;  // the last move, until the stream shows it
    std::chrono::steady_clock::time_point movedAt{};
    // mutter 43 places the first absolute moves of a new virtual pointer as if relative
    // and accelerated (seen: a move from (640, 400) to (383, 239) landed at (280, 175));
    // once one has landed where asked, they all do. Until then a move that the stream
    // shows on the line from where the pointer was through where it was sent (overshot or
    // short) is sent again, and what follows it waits. A pointer shown off that line was
    // moved by the local user: it is left alone.
    bool primed = false;
    int resends = 0;
    std::optional<point> moveFrom;  // where the pointer was when the last move was sent
    bool holding = false;
    std::unique_ptr<boost::asio::steady_timer> holdTimer;

    // The session counts as live once its stream has told where the pointer is (so that
    // every move after shows in it, and the watcher's first look is the pointer's true
    // place), or streamWait after the route said it started.
    bool routeReady = false;
    bool settling = false;
    std::unique_ptr<boost::asio::steady_timer> streamTimer;
    monitorInfo mon;

    // Wheel units not yet worth a click, per axis, so that small deltas add up.
    std::int64_t restV = 0;
    std::int64_t restH = 0;
    // A typed character's high surrogate, waiting for its low half.
    char16_t high = 0;
    std::uint32_t typedSym = 0;  // the keysym pressed by the last character, until its release
    // Characters the layout cannot type, since the last takeNotice; each once.
    std::u32string untypeable;

    // The local user's pointer from the stream's metadata: known once the stream has told.
    bool pointerKnown = false;
    std::optional<point> pointer;  // nothing: on another monitor

    // The Pause key as the binding's hearer reports it (AT-SPI, a global shortcut); unset
    // where nothing hears it.
    std::function<bool()> pauseDown;
    // Told before the binding injects a Pause of its own, which the hearer must not count.
    std::function<void()> ownPause;

    // The session ended or could not start: one line for the log, and whether control was
    // on. Set by the program.
    std::function<void(const std::string& why)> onLost;
    std::function<void(const std::string& why)> onFailed;
};

// While control is on the pointer is on another monitor: a place no agent move can be
// near, so the watcher takes the pointer leaving the primary monitor for a local move.
inline constexpr point elsewhere{-65536, -65536};

// The most input kept while a session starts; past it the oldest records are refused.
inline constexpr std::size_t waitingLimit = 4096;
// The most input calls the compositor may have unanswered. More would leave it ever further
// behind a fast helper: its pointer, shown in the stream, would lag the agent's moves by
// more than the watcher remembers them, and look like the local user's.
inline constexpr std::size_t maxInFlight = 8;
// How long a started session waits at most for its stream before input goes out.
inline constexpr std::chrono::milliseconds streamWait{1500};
// How long after the stream's first word the session's input starts (see primed).
inline constexpr std::chrono::milliseconds pointerSettle{250};
// How long a button after a move waits at most for the stream to show the move; longer
// while the session's pointer is new (see primed).
inline constexpr std::chrono::milliseconds holdLimit{30};
inline constexpr std::chrono::milliseconds primeLimit{1000};
inline constexpr int maxResends = 50;

// Fills getSystemMetrics, getCursorPos, getAsyncKeyState, mapVirtualKey, sendInput and
// flushInput. b must outlive d, and its route must be filled.
void bindInput(desktop& d, binding& b);

// From now on the route's answers and the cursor stream arrive on ex.
void attachBinding(binding& b, const boost::asio::any_io_executor& ex);

// Control went on or off: the session is started or stopped.
void controlChanged(binding& b, bool on);

// What the helper must be told about the text typed since the last call: the characters the
// layout could not type. Nothing when all were typed.
std::optional<std::string> takeNotice(binding& b);

}  // namespace tandrel::wayland
