// What differs between the agent programs built from main.cpp: the Windows agent, the X11
// agent and the simulated agent each link exactly one definition of these, from the
// program.cpp of their binding's folder (desktop/win32, desktop/x11, desktop/sim).
#pragma once

#include "desktop/desktop.h"

namespace tandrel {

struct agent;

// The desktop this program drives, ready for use. Called after the command line is read
// and before the port is bound; nothing (after one log line saying why) when there is no
// desktop to drive, and the program then ends with status 1.
desktop* openDesktop();

// The `-enable-sas` mode: its exit status.
int runPolicyMode();

// Started once the agent serves: what this program runs beside it (the simulated
// desktop's controls on standard input), if anything.
void startBeside(agent& a);

}  // namespace tandrel
