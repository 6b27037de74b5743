// What keeps synthetic input out on Win32: a secure desktop in front of the user's own, or a
// window of a higher integrity level in front.
#include <cwchar>
#include <optional>

#include "desktop/win32/binders.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {

namespace {

// The name of the desktop that receives input; nothing when it cannot be opened (the
// secure desktop refuses a user's process).
std::optional<std::u16string> inputDesktopName() {
    static const auto open = TANDREL_BIND(user32, OpenInputDesktop);
    static const auto info = TANDREL_BIND(user32, GetUserObjectInformationW);
    static const auto close = TANDREL_BIND(user32, CloseDesktop);
    if (open == nullptr || info == nullptr || close == nullptr) return std::nullopt;
    const HDESK desk = open(0, FALSE, DESKTOP_READOBJECTS);
    if (desk == nullptr) return std::nullopt;
    wchar_t name[256] = {};
    DWORD needed = 0;
    const BOOL ok = info(desk, UOI_NAME, name, sizeof name - sizeof name[0], &needed);
    close(desk);
    if (!ok) return std::nullopt;
    return std::u16string(name, name + wcsnlen(name, 255));
}

// The mandatory integrity level (the last sub-authority of the label's SID) of a token.
std::optional<DWORD> integrityLevel(HANDLE token) {
    static const auto query = TANDREL_BIND(advapi32, GetTokenInformation);
    static const auto count = TANDREL_BIND(advapi32, GetSidSubAuthorityCount);
    static const auto sub = TANDREL_BIND(advapi32, GetSidSubAuthority);
    if (query == nullptr || count == nullptr || sub == nullptr) return std::nullopt;
    // TOKEN_MANDATORY_LABEL plus its SID: far below this for any label.
    alignas(TOKEN_MANDATORY_LABEL) unsigned char buf[256];
    DWORD got = 0;
    if (!query(token, TokenIntegrityLevel, buf, sizeof buf, &got)) return std::nullopt;
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buf)->Label.Sid;
    if (sid == nullptr) return std::nullopt;
    const UCHAR n = *count(sid);
    if (n == 0) return std::nullopt;
    return *sub(sid, n - 1u);
}

std::optional<DWORD> processLevel(HANDLE process) {
    static const auto openToken = TANDREL_BIND(advapi32, OpenProcessToken);
    if (openToken == nullptr) return std::nullopt;
    HANDLE raw = nullptr;
    if (!openToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    const ownedHandle token(raw);
    return integrityLevel(token.h);
}

bool foregroundIsHigher() {
    static const auto foreground = TANDREL_BIND(user32, GetForegroundWindow);
    static const auto owner = TANDREL_BIND(user32, GetWindowThreadProcessId);
    static const auto openProcess = TANDREL_BIND(kernel32, OpenProcess);
    // Our own level does not change while we run.
    static const std::optional<DWORD> own = processLevel(GetCurrentProcess());
    // Without our own level there is nothing to compare with: never claim a block then.
    if (foreground == nullptr || owner == nullptr || openProcess == nullptr || !own) return false;
    const HWND w = foreground();
    if (w == nullptr) return false;
    DWORD pid = 0;
    owner(w, &pid);
    // 0: the window went away between the two calls.
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    const ownedHandle process(openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // A process we may not even query is one our input cannot reach either.
    if (process.h == nullptr) return true;
    const std::optional<DWORD> level = processLevel(process.h);
    return !level || *level > *own;
}

}  // namespace

void bindIntegrity(desktop& d) {
    d.inputDesktopName = inputDesktopName;
    d.foregroundIsHigher = foregroundIsHigher;
}

}  // namespace tandrel::win32
