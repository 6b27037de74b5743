// The window operations of the desktop seam on Win32, and the message box.
// (library.h first: it brings windows.h with the settings every part of the binding uses.)
#include "desktop/win32/library.h"

#include <dwmapi.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "desktop/win32/binders.h"

namespace tandrel::win32 {

namespace {

static_assert(sizeof(HWND) == sizeof(hwnd), "handles travel as 64-bit numbers");

HWND toHandle(hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
hwnd fromHandle(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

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

}  // namespace

void bindWindows(desktop& d) {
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
}

}  // namespace tandrel::win32
