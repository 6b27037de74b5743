// The process operations of the desktop seam on Linux: environment, files, and child
// processes that are detached from the agent and inherit none of its descriptors.
#pragma once

#include "desktop/desktop.h"

namespace tandrel {

// Fills getEnv, fileExists, startHidden, runCapture and systemFolder, and who owns a
// socket (ownUser, socketUser).
void bindProcesses(desktop& d);

}  // namespace tandrel
