// The input operations of the desktop seam on Win32.
#include <cstring>
#include <optional>

#include "desktop/win32/binders.h"
#include "desktop/win32/guardian.h"
#include "desktop/win32/library.h"

namespace tandrel::win32 {

namespace {

static_assert(sizeof(INPUT) == std::tuple_size_v<inputBytes>, "INPUT of 64-bit Windows");

}  // namespace

void bindInput(desktop& d) {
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
    d.syncInput = [] {};
    d.sendInput = [](const inputBytes& record) -> std::uint32_t {
        static const auto fn = TANDREL_BIND(user32, SendInput);
        if (fn == nullptr) return 0;
        INPUT in;
        std::memcpy(&in, record.data(), sizeof in);
        tellGuardianBefore(record);
        const UINT sent = fn(1, &in, static_cast<int>(sizeof in));
        // Told even if refused: a release of what is up is harmless.
        tellGuardianAfter(record);
        return sent;
    };
}

}  // namespace tandrel::win32
