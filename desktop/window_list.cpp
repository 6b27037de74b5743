// The window list, focus and gather, and the UTF-16/UTF-8 conversions the
// desktop layer uses for window titles and message-box texts.
#include "desktop/windows.h"

#include <cstdint>

#include "desktop/input.h"

namespace tandrel {
namespace {

constexpr std::int32_t gwlExStyle = -20;
constexpr std::int32_t wsExToolWindow = 0x80;
constexpr std::int32_t swRestore = 9;
constexpr std::uint32_t swpNoZOrderNoActivate = 0x14;
constexpr char32_t replacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        const char32_t v = cp - 0x10000;
        out += static_cast<char16_t>(0xD800 + (v >> 10));
        out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u == 0) break;
        if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            appendUtf8(out, replacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// Each maximal ill-formed subsequence (Unicode's "best practice", as WHATWG decoders do)
// becomes one U+FFFD: a stray continuation byte, a byte that never starts a sequence
// (C0, C1, F5..FF), and a truncated sequence each give one replacement; overlong forms,
// surrogates (ED A0..BF) and values above U+10FFFF are rejected at their second byte.
// NUL is an ordinary character here.
std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range allowed for the second byte
        char32_t cp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += static_cast<char16_t>(replacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len; ++j) {
            if (i + j >= n) break;
            const auto b = static_cast<unsigned char>(text[i + j]);
            const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (j < len) {
            out += static_cast<char16_t>(replacement);
            i += j;
            continue;
        }
        appendUtf16(out, cp);
        i += len;
    }
    return out;
}

windowList windows(desktop& d) {
    windowList result;
    d.enumWindows([&](hwnd h) {
        if (!d.isWindowVisible(h)) return true;
        if (d.getWindowLong(h, gwlExStyle) & wsExToolWindow) return true;
        if (d.dwmCloaked(h) != 0) return true;
        const std::u16string title = d.getWindowText(h);
        if (title.empty()) return true;
        const bool minimised = d.isIconic(h);
        result.list.push_back(win{h, utf16ToUtf8(title), minimised});
        result.handles.push_back(h);
        return true;  // always to the last window
    });
    return result;
}

void focus(desktop& d, hwnd h) {
    if (d.isIconic(h)) d.showWindow(h, swRestore);
    d.setForegroundWindow(h);
}

void gather(desktop& d) {
    const screenSize s = screen(d);
    const windowList ws = windows(d);
    // The sizes are at most 7/10 of a 32-bit metric, so they fit in 32 bits.
    const auto w = static_cast<std::int32_t>(s.w * 7 / 10);
    const auto h = static_cast<std::int32_t>(s.h * 7 / 10);
    std::int64_t count = 0;
    for (const win& each : ws.list) {
        if (each.Min) d.showWindow(each.H, swRestore);
        const rect r = d.getWindowRect(each.H);
        if (r.right >= 1 && r.left < s.w && r.bottom >= 1 && r.top < s.h) continue;
        const auto offset = static_cast<std::int32_t>((count % 10) * 40);
        d.setWindowPos(each.H, offset, offset, w, h, swpNoZOrderNoActivate);
        ++count;
    }
}

}  // namespace tandrel
