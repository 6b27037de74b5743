// What the watcher reads, told by the server instead of asked. While control is on the
// watcher looks at the pointer and the Pause key every 30 ms; asking the server both times
// was two round trips per look and most of the agent's CPU. XInput 2 raw events say when
// either may have changed, so a look at a desktop where nothing happened asks nothing.
//
// Raw events are selected only while someone looks (the watcher runs only while control
// is on): with control off the local user's every mouse motion would wake the agent.
#pragma once

#include <X11/Xlib.h>

#include <bitset>
#include <optional>
#include <vector>

#include "desktop/x11/connection.h"

namespace tandrel::x11 {

// How long a pointer position stands without a raw motion before it is asked again.
// Another program's XWarpPointer moves the pointer without raw events; this bounds how
// late the watcher sees such a move.
inline constexpr std::chrono::milliseconds pointerRecheck{250};
// Raw events stay selected this long after the last look.
inline constexpr std::chrono::milliseconds lookersGone{2000};

// The keys down now, by keycode, as the server's keymap says (one round trip).
std::bitset<256> keymapNow(connection& c);

// Checks once, at start, for XInput 2.1 or later (from 2.1 on, raw events reach a client
// that selects them on the root window even while another client holds a grab). Without
// it every look asks the server.
void probeRawEvents(connection& c);

// Handles the raw events that have arrived (reading the connection without waiting), and
// stops listening when nobody has looked for lookersGone.
void takeRawEvents(connection& c);

// The agent has sent a pointer motion: raw motion stops until a look finds that no motion
// of the agent's came since the one before; the pointer counts as moved meanwhile.
void ownMotionSent(connection& c);

// True when the pointer must be asked again: raw motion since the last time this said so,
// or pointerRecheck has passed, or raw events are unavailable.
bool pointerStale(connection& c);

// Whether a key of these codes is down, or was pressed since the last look at it: a tap
// between two looks counts as down once. Nothing when raw events are unavailable.
std::optional<bool> keyDownSinceLook(connection& c, const std::vector<KeyCode>& codes);

}  // namespace tandrel::x11
