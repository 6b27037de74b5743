// The simulated agent's desktop, driven through standard input so that tests can play the
// local user: "cursor X Y" moves the pointer, "pause 1" / "pause 0" holds or
// releases the Pause key, "screen W H" sets the screen size, "echo on" prints every input
// record the agent sends as a line on standard output. "desktop NAME" names the input
// desktop ("desktop -": it cannot be opened), "higher 1" / "higher 0" puts a window of a
// higher integrity level in front or takes it away, "nocursor 1" makes cursor reads fail,
// "refuse 1" makes SendInput refuse every record. "takeover M P" says whether the mouse (M)
// and the Pause key (P) take control back here (1) or not (0), for the page to promise.
// "mark T" prints "mark T" on standard output once every line before it has been applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/input.h"

namespace tandrel {

struct agent;

void startSimControl(agent& a);

// One record as a line: "input mouse DX DY DATA FLAGS" or "input key VK SCAN FLAGS".
std::string describeInput(const inputBytes& record);

}  // namespace tandrel
