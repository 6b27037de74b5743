// The secure attention sequence on Win32: sas.dll's SendSAS, bound once.
#include <optional>
#include <string>

#include "desktop/win32/binders.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {

namespace {

using sendSASFn = VOID(WINAPI*)(BOOL asUser);

// sas.dll is bound once: the library does not come and go while the agent runs, so a
// failure to load it is remembered with its text.
struct sasBinding {
    sendSASFn fn = nullptr;
    std::optional<std::string> loadError;
};

sasBinding loadSAS() {
    sasBinding b;
    const HMODULE m = systemLibrary(L"sas.dll");
    if (m == nullptr) {
        b.loadError = systemMessage(GetLastError());
        return b;
    }
    b.fn = lookup<sendSASFn>(m, "SendSAS");
    return b;
}

}  // namespace

void bindSAS(desktop& d) {
    d.sendSAS = []() -> std::optional<std::string> {
        static const sasBinding sas = loadSAS();
        if (sas.loadError) return sas.loadError;
        if (sas.fn != nullptr) sas.fn(FALSE);
        return std::nullopt;
    };
}

}  // namespace tandrel::win32
