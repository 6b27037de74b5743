// A small process started beside the agent that outlives it: the agent's own executable in a
// mode of its own, holding a handle to the agent's process and the read end of a pipe over
// which the agent tells it of every key and button it holds down. When the agent's process
// ends, however it ends (TerminateProcess, a crash, ExitProcess), the guardian sends the
// releases of what is still held; without it a key the helper held would stay down, and
// every later click of the local user would be a Ctrl+Shift drag.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "desktop/desktop.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {

// Starts the guardian; false (and nothing kept) when it cannot be, and the agent then runs
// without one. Called first before the agent starts any other thread; a replacement is
// started later, and relies on every other child being started with no inherited handles,
// or with a list of its own.
bool startGuardian();

// How the agent learns that its guardian has ended: watch waits for the process handle
// (and closes it) without blocking the caller and calls ended on the io thread; log writes
// one line of the agent's log.
struct guardianHooks {
    std::function<void(HANDLE process, std::function<void()> ended)> watch;
    std::function<void(const char* line)> log;
};

// From here on a guardian that has ended (its process gone, or its pipe found broken by a
// write) is said once in the log and replaced, and the new one told what is down; after
// three replacements, or when none can be started, what is down is released at once and
// the agent runs without one. Called on the thread that runs the io_context, before it
// runs; every later call is made on it too.
void superviseGuardian(guardianHooks hooks);

// Tells the guardian of one record about to be sent (before) or just sent (after): a press
// is told before it is sent and a release after, so that whatever moment the agent dies at,
// the guardian's list holds at least what is down.
void tellGuardianBefore(const inputBytes& record);
void tellGuardianAfter(const inputBytes& record);

// The guardian's whole run when this process was started as one; nullopt otherwise.
std::optional<int> guardianMode();

}  // namespace tandrel::win32
