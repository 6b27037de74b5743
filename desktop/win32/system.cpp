// The desktop seam bound to Win32. The user32, dwmapi, advapi32 and sas functions, and
// OpenProcess, are looked up by name on first use, from libraries loaded out of the system
// folder only; the other kernel32 process and environment functions are ordinary imports.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cmdline.h"
#include "desktop/desktop.h"
#include "desktop/windows.h"

namespace tandrel {

namespace {

static_assert(sizeof(INPUT) == std::tuple_size_v<inputBytes>, "INPUT of 64-bit Windows");
static_assert(sizeof(HWND) == sizeof(hwnd), "handles travel as 64-bit numbers");

// Never the default search order: it looks beside the executable first, and a DLL planted
// next to the agent in a downloads folder would run with the agent's rights.
HMODULE systemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE user32() {
    static const HMODULE m = systemLibrary(L"user32.dll");
    return m;
}

HMODULE dwmapi() {
    static const HMODULE m = systemLibrary(L"dwmapi.dll");
    return m;
}

HMODULE advapi32() {
    static const HMODULE m = systemLibrary(L"advapi32.dll");
    return m;
}

HMODULE kernel32() {
    static const HMODULE m = systemLibrary(L"kernel32.dll");
    return m;
}

// A function of a loaded library by name; null when the library or the function is absent,
// and every caller then behaves as if the call had failed.
template <typename Fn>
Fn lookup(HMODULE library, const char* name) {
    if (library == nullptr) {
        return nullptr;
    }
    const FARPROC p = GetProcAddress(library, name);
    return p == nullptr ? nullptr : std::bit_cast<Fn>(p);
}

// Type and name come from one token, so the pointer type always matches the SDK declaration.
#define TANDREL_BIND(library, fn) lookup<decltype(&::fn)>(library(), #fn)

HWND toHandle(hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
hwnd fromHandle(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

std::wstring wide(std::string_view utf8) {
    const std::u16string u = utf8ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view w) {
    return utf16ToUtf8(std::u16string(w.begin(), w.end()));
}

// CreateProcessW may write into the command line, so it gets a buffer of its own.
std::vector<wchar_t> writable(std::string_view utf8) {
    const std::wstring w = wide(utf8);
    std::vector<wchar_t> out(w.begin(), w.end());
    out.push_back(L'\0');
    return out;
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The system's description of an error code, without the CR LF it ends in.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring w = (n != 0 && text != nullptr) ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    while (!w.empty() && (w.back() == L' ' || w.back() == L'\t' || w.back() == L'\r' ||
                          w.back() == L'\n' || w.back() == L'\v' || w.back() == L'\f')) {
        w.pop_back();
    }
    if (w.empty()) {
        return "error " + std::to_string(code);
    }
    return narrow(w);
}

struct ownedHandle {
    HANDLE h = nullptr;
    ownedHandle() = default;
    explicit ownedHandle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    ~ownedHandle() { close(); }
    void close() {
        if (h != nullptr) {
            CloseHandle(h);
            h = nullptr;
        }
    }
};

// EnumWindows is a system frame: nothing may unwind through it, so a failure in the
// callback stops the enumeration and is raised again on our side.
struct enumState {
    const std::function<bool(hwnd)>* each = nullptr;
    std::exception_ptr failure;
};

BOOL CALLBACK enumOne(HWND h, LPARAM param) {
    auto& s = *reinterpret_cast<enumState*>(param);
    try {
        return (*s.each)(fromHandle(h)) ? TRUE : FALSE;
    } catch (...) {
        s.failure = std::current_exception();
        return FALSE;
    }
}

std::optional<std::string> getEnv(std::string_view name) {
    if (name.empty() || hasNul(name)) {
        return std::nullopt;
    }
    const std::wstring n = wide(name);
    std::vector<wchar_t> buf(256);
    // The variable can change between asking its size and reading it: try a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD got =
            GetEnvironmentVariableW(n.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (got == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();  // set, but empty
        }
        if (got < buf.size()) {
            return narrow(std::wstring_view(buf.data(), got));
        }
        buf.assign(got, L'\0');  // too small: got is the size needed, NUL included
    }
    return std::nullopt;
}

bool startHidden(const std::string& program, const std::vector<std::string>& args) {
    const auto line = commandLine(program, args);
    if (!line) {
        return false;
    }
    std::vector<wchar_t> cmd = writable(*line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return false;
    }
    // Not waited for and not tracked: the child lives on its own.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Console programs write to a pipe in the OEM code page.
std::string fromOem(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int len = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), len, nullptr, 0);
    if (units <= 0) {
        return bytes;
    }
    std::wstring w(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), len, w.data(), units);
    return narrow(w);
}

runResult runCapture(const std::string& program, const std::vector<std::string>& args) {
    runResult r;
    const auto line = commandLine(program, args);
    if (!line) {
        return r;
    }
    std::vector<wchar_t> cmd = writable(*line);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) {
        return r;
    }
    ownedHandle readEnd(readRaw);
    ownedHandle writeEnd(writeRaw);
    SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    // Standard input reads as empty, so a program that asks a question cannot hang us.
    ownedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr));

    // Hand the child exactly these handles, not whatever else is inheritable at the moment.
    HANDLE inherit[2] = {writeEnd.h, nul.h};
    const DWORD inheritCount = nul.h != nullptr ? 2 : 1;
    // Should the list fail to build, the child inherits every inheritable handle instead;
    // the pipe works either way.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<std::uintptr_t> listStore(listSize / sizeof(std::uintptr_t) + 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStore.data());
    const bool initialised = InitializeProcThreadAttributeList(list, 1, 0, &listSize) != FALSE;
    const bool listed =
        initialised && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                 inherit, inheritCount * sizeof(HANDLE),
                                                 nullptr, nullptr) != FALSE;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = listed ? sizeof si : sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = writeEnd.h;
    si.StartupInfo.hStdError = writeEnd.h;
    si.lpAttributeList = listed ? list : nullptr;
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &si.StartupInfo, &pi);
    if (initialised) DeleteProcThreadAttributeList(list);
    // Our copy of the write end must go, or the read below never sees the end.
    writeEnd.close();
    nul.close();
    if (!ok) {
        return r;
    }
    ownedHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    r.started = true;

    // Read to the end; keep at most 1 MiB, so a chatty child cannot exhaust our memory, but
    // keep draining so it never blocks on a full pipe.
    constexpr std::size_t keep = 1 << 20;
    std::string raw;
    char chunk[4096];
    DWORD got = 0;
    // A zero-byte read is a zero-byte write by the child, not the end: only failure
    // (the pipe broken once every writer is gone) ends the loop.
    while (ReadFile(readEnd.h, chunk, sizeof chunk, &got, nullptr)) {
        raw.append(chunk, std::min<std::size_t>(got, keep - std::min(keep, raw.size())));
    }
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    r.exitCode = code;
    r.output = fromOem(raw);
    return r;
}

std::string systemFolder() {
    const UINT need = GetSystemDirectoryW(nullptr, 0);  // NUL included
    if (need == 0) {
        return {};
    }
    std::vector<wchar_t> buf(need);
    const UINT got = GetSystemDirectoryW(buf.data(), need);
    if (got == 0 || got >= need) {
        return {};
    }
    return narrow(std::wstring_view(buf.data(), got));
}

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

using sendSASFn = VOID(WINAPI*)(BOOL asUser);

// sas.dll is bound once: the library does not come and go while the agent runs, so a
// failure to load it is remembered with its text.
struct sasBinding {
    sendSASFn fn = nullptr;
    std::optional<std::string> loadError;
};

sasBinding bindSAS() {
    sasBinding b;
    const HMODULE m = systemLibrary(L"sas.dll");
    if (m == nullptr) {
        b.loadError = systemMessage(GetLastError());
        return b;
    }
    b.fn = lookup<sendSASFn>(m, "SendSAS");
    return b;
}

desktop win32Desktop() {
    desktop d;
    d.setProcessDPIAware = [] {
        static const auto fn = TANDREL_BIND(user32, SetProcessDPIAware);
        if (fn != nullptr) fn();
    };
    d.getSystemMetrics = [](std::int32_t index) -> std::int32_t {
        static const auto fn = TANDREL_BIND(user32, GetSystemMetrics);
        return fn != nullptr ? fn(index) : 0;
    };
    d.getCursorPos = []() -> std::optional<point> {
        static const auto fn = TANDREL_BIND(user32, GetCursorPos);
        POINT p{};
        if (fn == nullptr || !fn(&p)) return std::nullopt;
        return point{p.x, p.y};
    };
    d.getAsyncKeyState = [](std::int32_t vk) -> std::int16_t {
        static const auto fn = TANDREL_BIND(user32, GetAsyncKeyState);
        return fn != nullptr ? fn(vk) : 0;
    };
    d.mapVirtualKey = [](std::uint32_t code, std::uint32_t mapType) -> std::uint32_t {
        static const auto fn = TANDREL_BIND(user32, MapVirtualKeyW);
        return fn != nullptr ? fn(code, mapType) : 0;
    };
    d.flushInput = [] {};
    d.sendInput = [](const inputBytes& record) -> std::uint32_t {
        static const auto fn = TANDREL_BIND(user32, SendInput);
        if (fn == nullptr) return 0;
        INPUT in;
        std::memcpy(&in, record.data(), sizeof in);
        return fn(1, &in, static_cast<int>(sizeof in));
    };
    d.inputDesktopName = inputDesktopName;
    d.foregroundIsHigher = foregroundIsHigher;
    d.enumWindows = [](const std::function<bool(hwnd)>& each) {
        static const auto fn = TANDREL_BIND(user32, EnumWindows);
        if (fn == nullptr) return;
        enumState s{&each, nullptr};
        fn(enumOne, reinterpret_cast<LPARAM>(&s));
        if (s.failure) std::rethrow_exception(s.failure);
    };
    d.isWindowVisible = [](hwnd h) {
        static const auto fn = TANDREL_BIND(user32, IsWindowVisible);
        return fn != nullptr && fn(toHandle(h)) != FALSE;
    };
    d.getWindowLong = [](hwnd h, std::int32_t index) -> std::int32_t {
        static const auto fn = TANDREL_BIND(user32, GetWindowLongW);
        return fn != nullptr ? fn(toHandle(h), index) : 0;
    };
    d.dwmCloaked = [](hwnd h) -> std::uint32_t {
        static const auto fn = TANDREL_BIND(dwmapi, DwmGetWindowAttribute);
        DWORD cloaked = 0;
        if (fn != nullptr) fn(toHandle(h), 14 /* DWMWA_CLOAKED */, &cloaked, sizeof cloaked);
        return cloaked;
    };
    d.getWindowText = [](hwnd h) {
        static const auto fn = TANDREL_BIND(user32, GetWindowTextW);
        wchar_t buf[256] = {};
        const int n = fn != nullptr ? fn(toHandle(h), buf, 256) : 0;
        const std::size_t units = static_cast<std::size_t>(std::clamp(n, 0, 255));
        return std::u16string(buf, buf + units);
    };
    d.isIconic = [](hwnd h) {
        static const auto fn = TANDREL_BIND(user32, IsIconic);
        return fn != nullptr && fn(toHandle(h)) != FALSE;
    };
    d.showWindow = [](hwnd h, std::int32_t cmd) {
        static const auto fn = TANDREL_BIND(user32, ShowWindow);
        if (fn != nullptr) fn(toHandle(h), cmd);
    };
    d.getWindowRect = [](hwnd h) {
        static const auto fn = TANDREL_BIND(user32, GetWindowRect);
        RECT r{};
        if (fn != nullptr) fn(toHandle(h), &r);
        return rect{r.left, r.top, r.right, r.bottom};
    };
    d.setWindowPos = [](hwnd h, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t ht,
                        std::uint32_t flags) {
        static const auto fn = TANDREL_BIND(user32, SetWindowPos);
        if (fn != nullptr) fn(toHandle(h), nullptr, x, y, w, ht, flags);
    };
    d.setForegroundWindow = [](hwnd h) {
        static const auto fn = TANDREL_BIND(user32, SetForegroundWindow);
        if (fn != nullptr) fn(toHandle(h));
    };
    d.messageBox = [](const std::u16string* text, std::u16string_view caption,
                      std::uint32_t flags) {
        static const auto fn = TANDREL_BIND(user32, MessageBoxW);
        if (fn == nullptr) return;
        const std::wstring t = text != nullptr ? std::wstring(text->begin(), text->end())
                                               : std::wstring();
        const std::wstring c(caption.begin(), caption.end());
        fn(nullptr, text != nullptr ? t.c_str() : nullptr, c.c_str(), flags);
    };
    d.sendSAS = []() -> std::optional<std::string> {
        static const sasBinding sas = bindSAS();
        if (sas.loadError) return sas.loadError;
        if (sas.fn != nullptr) sas.fn(FALSE);
        return std::nullopt;
    };
    d.getEnv = getEnv;
    d.fileExists = [](const std::string& path) {
        if (path.empty() || hasNul(path)) return false;
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        // A folder named like a browser is no browser.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    };
    d.startHidden = startHidden;
    d.runCapture = runCapture;
    d.systemFolder = systemFolder;
    return d;
}

}  // namespace

desktop& systemDesktop() {
    static desktop d = win32Desktop();
    return d;
}

}  // namespace tandrel
