// The Wayland agent's part of the Linux program (desktop/posix/program.cpp picks the desktop).
#pragma once

namespace tandrel {
struct agent;
}

namespace tandrel::wayland {

// Started once the agent serves on the Wayland desktop: its connections join the agent's
// io_context, and a session that ends by itself (the compositor or the bus went away, or
// the compositor refused it) ends control: one log line, the helper told, the agent serving
// on and asking again when control is next switched on.
void startProgram(agent& a);

}  // namespace tandrel::wayland
