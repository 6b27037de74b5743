// The simulated agent: the in-memory desktop, played by the tests through standard input.
#include "desktop/posix/socket_owner.h"
#include "desktop/sas.h"
#include "endpoint/program.h"
#include "desktop/sim/control.h"

namespace tandrel {
namespace {

// As the Windows agent does, so the simulation records the same start-up.
[[maybe_unused]] const bool dpiAware = [] {
    systemDesktop().setProcessDPIAware();
    return true;
}();

}  // namespace

// The sockets are real, so their owners are looked up as the Linux agent does.
desktop* openDesktop() {
    bindSocketOwner(systemDesktop());
    return &systemDesktop();
}

int runPolicyMode() { return policyMode(systemDesktop()); }

void startBeside(agent& a) { startSimControl(a); }

}  // namespace tandrel
