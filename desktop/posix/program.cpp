// The one Linux agent: on a Wayland session it drives the compositor through the Wayland
// binding when a route answers; otherwise (and on X11) it drives the X server, XWayland
// included, through the X11 binding.
#include <cstdio>
#include <string>

#include "desktop/posix/standard_streams.h"
#include "desktop/wayland/program.h"
#include "desktop/wayland/system.h"
#include "desktop/x11/program.h"
#include "desktop/x11/system.h"
#include "endpoint/log.h"
#include "endpoint/program.h"

namespace tandrel {
namespace {

enum class binding { none, x11, wayland };
binding picked = binding::none;

}  // namespace

desktop* openDesktop() {
    // Before the first connection or pipe is opened.
    openClosedStandardStreams();
    std::string waylandWhy;
    const bool onWayland = wayland::isWaylandSession();
    if (onWayland) {
        std::string line;
        if (wayland::openSystemDesktop(systemDesktop(), line, waylandWhy)) {
            picked = binding::wayland;
            logLine(line);
            return &systemDesktop();
        }
    }
    std::string why;
    if (!x11::openSystemDesktop(why)) {
        logLine(onWayland ? "Wayland session, but " + waylandWhy + ". " + why : why);
        return nullptr;
    }
    picked = binding::x11;
    if (onWayland) {
        // XWayland carries the connection: the compositor hands its synthetic input only to
        // X11 programs, never to Wayland-native windows.
        logLine("Wayland session, but " + waylandWhy + ": running through XWayland, so input "
                "from the helper reaches only X11 programs");
    }
    return &systemDesktop();
}

int runPolicyMode() {
    std::fputs("-enable-sas exists only on Windows: there is no Ctrl+Alt+Del policy to set "
               "on this desktop\n",
               stderr);
    return 1;
}

void startBeside(agent& a) {
    if (picked == binding::wayland) wayland::startProgram(a);
    else if (picked == binding::x11) x11::startProgram(a);
}

}  // namespace tandrel
