#include "desktop/win32/library.h"

#include "desktop/utf.h"

namespace tandrel::win32 {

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

std::wstring wide(std::string_view utf8) {
    const std::u16string u = utf8ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view w) {
    return utf16ToUtf8(std::u16string(w.begin(), w.end()));
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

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

}  // namespace tandrel::win32
