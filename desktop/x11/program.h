// The X11 agent's part of the Linux program (desktop/posix/program.cpp picks the desktop).
#pragma once

namespace tandrel {
struct agent;
}

namespace tandrel::x11 {

// Started once the agent serves on the X11 desktop.
void startProgram(agent& a);

}  // namespace tandrel::x11
