// The helper's commands and what the agent does with each.
#pragma once

#include <string_view>

#include "core/msg.h"
#include "core/server.h"

namespace tandrel {

void dispatch(server& s, const msg& m);
// Presses or releases one named key and keeps the held-key set up to date.
void pressKey(server& s, std::string_view code, bool down);
// Records the pixel position that a move to the fractions x, y will reach.
void noteMove(server& s, double x, double y);

}  // namespace tandrel
