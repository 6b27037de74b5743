// The agent's one connection to the X server: opened once at start, used only from the
// thread that runs the io_context. Only the files of desktop/x11 see Xlib.
#pragma once

#include <X11/Xlib.h>

#include <bitset>
#include <chrono>
#include <functional>

#include "desktop/desktop.h"

namespace tandrel::x11 {

// The raw input events the server reports (see raw_events.h).
struct rawEvents {
    bool available = false;  // XInput 2.1 or later
    int opcode = 0;          // the extension's major opcode, which its events carry
    bool selected = false;
    bool motionSelected = false;  // raw motion is among what is selected
    bool ownMotion = false;       // the agent moved the pointer since the pointer was last looked at
    std::chrono::steady_clock::time_point lastLook{};
    bool moved = true;  // raw motion since the pointer was last asked
    std::chrono::steady_clock::time_point pointerAt{};
    std::bitset<256> down;     // by keycode
    std::bitset<256> pressed;  // pressed since the last look at that key
    // When listening stopped for want of a look, and the presses not yet looked at then:
    // a stall of the agent's own thread stops it too, and a tap during the stall is still
    // the local user's.
    std::chrono::steady_clock::time_point stoppedAt{};
    std::bitset<256> pressedAtStop;
};

struct connection {
    Display* dpy = nullptr;
    Window root = 0;
    int screen = 0;

    // The primary monitor as last asked of the server (see primaryMonitor).
    rect monitor{};
    std::chrono::steady_clock::time_point monitorAt{};
    bool monitorKnown = false;

    rawEvents raw;

    // Input requests written to Xlib's buffer and not yet to the server. They go out at
    // the next flushInput; flushSoon, when set, arranges one shortly in any case, for
    // input sent where no flushInput follows.
    bool unflushed = false;
    // Input requests sent since the server was last seen to have handled them all.
    bool unsynced = false;
    std::function<void()> flushSoon;
    // The socket to the guardian (guardian.h), told of every press and release; -1 for none.
    int guardian = -1;
    // What the guardian was told is down, to tell a new one when the first has gone.
    std::bitset<256> guardedKeys, guardedButtons;
    int guardiansReplaced = 0;
    // Set by the input binding: takes back what an earlier agent borrowed (keyboard.h).
    std::function<void()> takeBackKeys;
};

}  // namespace tandrel::x11
