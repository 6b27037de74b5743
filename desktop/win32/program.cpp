// The Windows agent: the Win32 desktop, made DPI-aware before anything else runs.
#include "desktop/sas.h"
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

void startBeside(agent&) {}

}  // namespace tandrel
