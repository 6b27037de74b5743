// The desktop seam bound to Win32. The user32, dwmapi, advapi32 and sas functions, and
// OpenProcess, are looked up by name on first use, from libraries loaded out of the system
// folder only; the other kernel32 process and environment functions are ordinary imports.
#include "desktop/desktop.h"
#include "desktop/win32/binders.h"

namespace tandrel {

desktop& systemDesktop() {
    static desktop d = [] {
        desktop w;
        w.kind = desktopKind::windows;
        win32::bindInput(w);
        win32::bindIntegrity(w);
        win32::bindWindows(w);
        win32::bindSAS(w);
        win32::bindProcesses(w);
        win32::bindSocketOwner(w);
        return w;
    }();
    return d;
}

}  // namespace tandrel
