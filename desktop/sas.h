// The secure attention sequence (Ctrl+Alt+Del) and the one-time policy mode that allows
// applications to raise it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace tandrel {

// A failure as a value: the text that reaches the person.
struct error {
    std::string text;
};

std::optional<error> sendSAS(desktop& d);
std::optional<error> enableSAS(desktop& d);
void msgBox(desktop& d, std::string_view text);
// Runs the policy mode and returns the process's exit status (0 or 1).
int policyMode(desktop& d);

}  // namespace tandrel
