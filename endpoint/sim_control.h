// The Linux build's simulated desktop, driven through standard input so that tests can
// play the local user: "cursor X Y" moves the pointer, "pause 1" / "pause 0" holds or
// releases the Pause key, "screen W H" sets the screen size, "echo on" prints every input
// record the agent sends as a line on standard output. Does nothing on Windows.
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
