// The X11 agent: the display is opened here, explicitly, never from a static initialiser.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/x11/system_x11.h"
#include "endpoint/log.h"
#include "endpoint/program.h"

namespace tandrel {
namespace {

bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string(type) == "wayland") || (wayland && *wayland);
}

}  // namespace

desktop* openDesktop() {
    std::string why;
    if (!x11::openSystemDesktop(why)) {
        logLine(why);
        return nullptr;
    }
    if (waylandSession()) {
        // XWayland carries the connection: the compositor hands its synthetic input only to
        // X11 programs, never to Wayland-native windows.
        logLine("Wayland session: running through XWayland, so input from the helper reaches "
                "only X11 programs");
    }
    return &systemDesktop();
}

int runPolicyMode() {
    std::fputs("-enable-sas exists only on Windows: there is no Ctrl+Alt+Del policy to set "
               "on this desktop\n",
               stderr);
    return 1;
}

void startBeside(agent&) {}

}  // namespace tandrel
