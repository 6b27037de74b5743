// The local take-over watcher: one tick every 30 ms keeps the local user in charge.
#pragma once

#include <cstdint>
#include <optional>

#include "core/server.h"

namespace tandrel {

inline constexpr auto watchPeriod = 30ms;

// One tick: publishes a changed state name, then (while control is enabled) sees whether
// the helper's input is blocked, switches control off on the Pause key or pauses it on
// local pointer motion.
void watchTick(server& s);
// What keeps the helper's input out at the moment, as the desktop answers now: a consent
// dialog, a secure screen (the input desktop is not the agent's own, or cannot be opened),
// else a window of a higher integrity level in front, or under the pointer (cursor) after
// the helper's press went to it. Read only while control is on.
blockKind blockedBy(server& s, std::optional<point> cursor);
// Before the helper's button press: a press goes to the window under the pointer, not to
// the one in front, so that window is judged too and a higher one reported as a block
// (once, as the watcher reports one).
void notePress(server& s);
// True when the cursor at (x, y) means the local user moved the pointer.
bool hostMoved(server& s, std::int64_t x, std::int64_t y);

}  // namespace tandrel
