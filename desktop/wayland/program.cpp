#include "desktop/wayland/program.h"

#include "desktop/wayland/system.h"
#include "endpoint/agent.h"
#include "endpoint/log.h"

namespace tandrel {

void wayland::startProgram(agent& a) {
    wayland::attachSystemDesktop(a.ex, [&a](const std::string& log, const std::string& helper) {
        logLine(log);
        // Called from the binding's own handlers, on the io_context thread like every
        // command: control goes off as "disable" would put it, and the page is told why.
        a.s.setEnabled(false);
        a.s.send({{"m", helper}, {"t", "err"}});
        a.s.send({{"t", "kill"}});
    });
}

}  // namespace tandrel
