// A small process started beside the agent that outlives it: the agent's own executable in a
// mode of its own, holding a handle to the agent's process and the read end of a pipe over
// which the agent tells it of every key and button it holds down. When the agent's process
// ends, however it ends (TerminateProcess, a crash, ExitProcess), the guardian sends the
// releases of what is still held; without it a key the helper held would stay down, and
// every later click of the local user would be a Ctrl+Shift drag.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/desktop.h"

namespace tandrel::win32 {

// Starts the guardian; false (and nothing kept) when it cannot be, and the agent then runs
// without one. Called once, before the agent starts any other thread or process, so that no
// other child inherits the pipe's read end.
bool startGuardian();

// Tells the guardian of one record about to be sent (before) or just sent (after): a press
// is told before it is sent and a release after, so that whatever moment the agent dies at,
// the guardian's list holds at least what is down.
void tellGuardianBefore(const inputBytes& record);
void tellGuardianAfter(const inputBytes& record);

// The guardian's whole run when this process was started as one; nullopt otherwise.
std::optional<int> guardianMode();

}  // namespace tandrel::win32
