// The local take-over watcher: one tick every 30 ms keeps the local user in charge.
#pragma once

#include <cstdint>

#include "core/server.h"

namespace tandrel {

inline constexpr auto watchPeriod = 30ms;

// One tick: publishes a changed state name, then (while control is enabled) sees whether
// the helper's input is blocked, switches control off on the Pause key or pauses it on
// local pointer motion.
void watchTick(server& s);
// What keeps the helper's input out at the moment: a secure screen (the input desktop is
// not the user's "Default" one, or cannot be opened), else a window of a higher integrity
// level in front. Two desktop calls, only while control is on.
blockKind blockedBy(desktop& d);
// True when the cursor at (x, y) means the local user moved the pointer.
bool hostMoved(server& s, std::int64_t x, std::int64_t y);

}  // namespace tandrel
