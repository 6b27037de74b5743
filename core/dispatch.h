// The helper's commands and what the agent does with each.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/msg.h"
#include "core/server.h"

namespace tandrel {

// Nothing: the command is done (or was dropped). A wait: it is unfinished (server::pending)
// and resumeCommand carries it on once the wait has passed; nothing else is dispatched
// before it is done, so that commands keep their order.
using commandWait = std::optional<std::chrono::milliseconds>;

commandWait dispatch(server& s, const msg& m);
commandWait resumeCommand(server& s);
// Presses or releases one named key and keeps the held-key set up to date.
void pressKey(server& s, std::string_view code, bool down);
// Records the pixel position that a move to the fractions x, y will reach.
void noteMove(server& s, double x, double y);

}  // namespace tandrel
