// What every part of the Win32 binding shares: system libraries and functions bound by
// name, handles that close themselves, and the text conversions at the API's edge.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#include <string>
#include <string_view>

namespace tandrel::win32 {

// Never the default search order: it looks beside the executable first, and a DLL planted
// next to the agent in a downloads folder would run with the agent's rights.
HMODULE systemLibrary(const wchar_t* name);

// Each loaded once, from the system folder only.
HMODULE user32();
HMODULE dwmapi();
HMODULE advapi32();
HMODULE kernel32();

// A function of a loaded library by name; null when the library or the function is absent,
// and every caller then behaves as if the call had failed.
template <typename Fn>
Fn lookup(HMODULE library, const char* name) {
    if (library == nullptr) return nullptr;
    const FARPROC p = GetProcAddress(library, name);
    return p == nullptr ? nullptr : std::bit_cast<Fn>(p);
}

// Type and name come from one token, so the pointer type always matches the SDK declaration.
#define TANDREL_BIND(library, fn) ::tandrel::win32::lookup<decltype(&::fn)>(library(), #fn)

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view w);
bool hasNul(std::string_view s);

// The system's description of an error code, without the CR LF it ends in.
std::string systemMessage(DWORD code);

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

}  // namespace tandrel::win32
