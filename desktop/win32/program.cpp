// The Windows agent: the Win32 desktop, made DPI-aware before anything else runs.
#include "desktop/sas.h"
#include "desktop/win32/guardian.h"
#include "endpoint/program.h"

namespace tandrel {
namespace {

// During static initialisation, so every size and position the agent sees is in physical
// pixels.
[[maybe_unused]] const bool dpiAware = [] {
    systemDesktop().setProcessDPIAware();
    return true;
}();

}  // namespace

desktop* openDesktop() { return &systemDesktop(); }

int runPolicyMode() { return policyMode(systemDesktop()); }

// Before the launcher's thread and any child process: only the guardian inherits its pipe.
void startBeside(agent&) { win32::startGuardian(); }

}  // namespace tandrel
