// Opens the status page in a small app-mode browser window.
#pragma once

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

}  // namespace tandrel
