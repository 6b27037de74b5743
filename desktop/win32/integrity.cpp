// What keeps synthetic input out on Win32: a secure desktop in front of the agent's own, or a
// window of a higher integrity level in front or under the pointer. The calls' answers are
// judged above the seam (desktop/integrity.cpp).
#include <cstdint>
#include <cwchar>
#include <optional>

#include "desktop/win32/binders.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {

namespace {

// UOI_NAME of a desktop handle; nothing when it cannot be read.
std::optional<std::u16string> desktopName(HDESK desk) {
    static const auto info = TANDREL_BIND(user32, GetUserObjectInformationW);
    if (info == nullptr || desk == nullptr) return std::nullopt;
    wchar_t name[256] = {};
    DWORD needed = 0;
    if (!info(desk, UOI_NAME, name, sizeof name - sizeof name[0], &needed)) return std::nullopt;
    return std::u16string(name, name + wcsnlen(name, 255));
}

// The name of the desktop that receives input; nothing when it cannot be opened (the
// secure desktop refuses a user's process).
std::optional<std::u16string> inputDesktopName() {
    static const auto open = TANDREL_BIND(user32, OpenInputDesktop);
    static const auto close = TANDREL_BIND(user32, CloseDesktop);
    if (open == nullptr || close == nullptr) return std::nullopt;
    const HDESK desk = open(0, FALSE, DESKTOP_READOBJECTS);
    if (desk == nullptr) return std::nullopt;
    std::optional<std::u16string> name = desktopName(desk);
    close(desk);
    return name;
}

// The desktop this thread was started on; its handle is not to be closed.
std::optional<std::u16string> ownDesktopName() {
    static const auto thread = TANDREL_BIND(user32, GetThreadDesktop);
    if (thread == nullptr) return std::nullopt;
    return desktopName(thread(GetCurrentThreadId()));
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

// OpenProcessToken, then the level; the error of a failed open goes to tokenError.
void readLevel(HANDLE process, ownerAnswers& a) {
    static const auto openToken = TANDREL_BIND(advapi32, OpenProcessToken);
    if (openToken == nullptr) {
        a.tokenError = ERROR_PROC_NOT_FOUND;
        return;
    }
    HANDLE raw = nullptr;
    if (!openToken(process, TOKEN_QUERY, &raw)) {
        a.tokenError = GetLastError();
        if (a.tokenError == 0) a.tokenError = ERROR_GEN_FAILURE;
        return;
    }
    const ownedHandle token(raw);
    if (const std::optional<DWORD> level = integrityLevel(token.h)) a.level = *level;
}

std::optional<std::uint32_t> ownIntegrityLevel() {
    // Our own level does not change while we run.
    static const std::optional<std::uint32_t> own = [] {
        ownerAnswers a;
        readLevel(GetCurrentProcess(), a);
        return a.level;
    }();
    return own;
}

ownerAnswers windowOwner(hwnd h) {
    static const auto owner = TANDREL_BIND(user32, GetWindowThreadProcessId);
    static const auto openProcess = TANDREL_BIND(kernel32, OpenProcess);
    ownerAnswers a;
    if (owner == nullptr || openProcess == nullptr) return a;  // pid 0: nothing to judge
    DWORD pid = 0;
    owner(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)), &pid);
    a.pid = pid;
    a.ownProcess = pid == GetCurrentProcessId();
    if (pid == 0 || a.ownProcess) return a;
    const ownedHandle process(openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.h == nullptr) {
        a.openError = GetLastError();
        if (a.openError == 0) a.openError = ERROR_GEN_FAILURE;
        return a;
    }
    readLevel(process.h, a);
    return a;
}

hwnd handleOf(HWND w) { return static_cast<hwnd>(reinterpret_cast<std::uintptr_t>(w)); }

hwnd foregroundWindow() {
    static const auto foreground = TANDREL_BIND(user32, GetForegroundWindow);
    return foreground == nullptr ? 0 : handleOf(foreground());
}

hwnd topWindowAt(point p) {
    static const auto at = TANDREL_BIND(user32, WindowFromPoint);
    static const auto ancestor = TANDREL_BIND(user32, GetAncestor);
    if (at == nullptr || ancestor == nullptr) return 0;
    const HWND w = at(POINT{p.x, p.y});
    return w == nullptr ? 0 : handleOf(ancestor(w, GA_ROOT));
}

}  // namespace

void bindIntegrity(desktop& d) {
    d.inputDesktopName = inputDesktopName;
    d.ownDesktopName = ownDesktopName;
    d.foregroundWindow = foregroundWindow;
    d.topWindowAt = topWindowAt;
    d.windowOwner = windowOwner;
    d.ownIntegrityLevel = ownIntegrityLevel;
}

}  // namespace tandrel::win32
