// The simulated agent's desktop (tandrel-agent-sim, built on Linux): one simulated desktop
// for the whole process. On Windows the Win32 binding is the system's desktop.
#include "desktop/sim/sim_desktop.h"

namespace tandrel {

#ifndef _WIN32
// A small scene so that "wins", "focus" and "gather" have something to work on. Only the
// thread running the io_context touches the input and window fields; the launcher's thread
// only reads env, files, unstartable and sysFolder and appends to started.
simDesktop& systemSim() {
    static simDesktop sim = [] {
        simDesktop s;
        s.cursor = {960, 540};
        s.keepSent = false;  // a long-running agent must not grow with every record
        s.wins = {
            {66, u"Tandrel agent", true, 0, 0, false, {720, 220, 1200, 860}},
            {0x10002, u"Notes", true, 0, 0, true, {100, 100, 900, 700}},
            {0x10003, u"Off-screen report \u00fc\u2713", true, 0, 0, false, {2400, 300, 3200, 900}},
            {0x10004, u"Tooltip", true, 0x80, 0, false, {10, 10, 60, 30}},
        };
        return s;
    }();
    return sim;
}

desktop& systemDesktop() {
    static desktop d = systemSim().bind();
    return d;
}
#endif

}  // namespace tandrel
