// Opens the status page in a small app-mode browser window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace tandrel {

// Browser paths to try, in order, from the environment.
std::vector<std::string> browserCandidates(desktop& d);

// Starts the first candidate that exists and starts, else the shell's URL handler.
// Returns once a launch attempt was started; never waits for the browser.
void openWindow(desktop& d, std::string_view url);

// The full path of a program in the Windows system folder (systemFolder() + "\\" + file),
// or nothing when the system folder cannot be read. reg and rundll32 are started by this
// path, never by a bare name: Windows would look in the agent's own folder first, and the
// policy mode runs as administrator.
std::optional<std::string> systemProgram(desktop& d, std::string_view file);

}  // namespace tandrel
