// Opening the agent's one X connection: the extensions it needs, and an error handler that
// records instead of ending the process.
#pragma once

#include <string>

#include "desktop/x11/connection.h"
#include "desktop/desktop.h"

namespace tandrel::x11 {

// Opens $DISPLAY into c. False, with the reason for a person in why, when DISPLAY is unset,
// the server refuses, or it lacks the XTEST extension (without it no input can be injected).
bool openDisplay(connection& c, std::string& why);

// Protocol errors since the connection opened (a stale window handle from the page gives
// BadWindow): counted, never fatal.
struct errorTally {
    unsigned long count = 0;
    int lastCode = 0;
};
errorTally errorsSoFar();

// Writes one log line to standard error as the agent's others are: local date and time first.
void logLine(const char* text);

// Says that the connection to the X server was lost and ends the process with status 1:
// without its display the agent can do nothing.
[[noreturn]] void connectionLost();

// How long an answer about the primary monitor is trusted.
inline constexpr std::chrono::milliseconds monitorMemory{100};

// The primary monitor in root coordinates: XRandR's primary monitor, else the whole screen;
// asked again once the last answer is monitorMemory old.
rect primaryMonitor(connection& c);

}  // namespace tandrel::x11
