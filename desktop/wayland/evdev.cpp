#include "desktop/wayland/evdev.h"

#include <linux/input-event-codes.h>

namespace tandrel::wayland {

std::optional<std::uint32_t> evdevOfVk(std::uint16_t vk, bool ext) {
    // Letters and digits are not in order on the keyboard's rows, so neither are their codes.
    static constexpr std::uint16_t letters[26] = {
        KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
        KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    static constexpr std::uint16_t digits[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                 KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    static constexpr std::uint16_t keypad[10] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                                 KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    static constexpr std::uint16_t functions[24] = {
        KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
        KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
        KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};
    if (vk >= 'A' && vk <= 'Z') return letters[vk - 'A'];
    if (vk >= '0' && vk <= '9') return digits[vk - '0'];
    if (vk >= 96 && vk <= 105) return keypad[vk - 96];
    if (vk >= 112 && vk <= 135) return functions[vk - 112];
    switch (vk) {
        case 8: return KEY_BACKSPACE;
        case 9: return KEY_TAB;
        case 13: return ext ? KEY_KPENTER : KEY_ENTER;
        case 16: return KEY_LEFTSHIFT;
        case 17: return ext ? KEY_RIGHTCTRL : KEY_LEFTCTRL;
        case 18: return ext ? KEY_RIGHTALT : KEY_LEFTALT;
        case 19: return KEY_PAUSE;
        case 20: return KEY_CAPSLOCK;
        case 27: return KEY_ESC;
        case 32: return KEY_SPACE;
        case 33: return KEY_PAGEUP;
        case 34: return KEY_PAGEDOWN;
        case 35: return KEY_END;
        case 36: return KEY_HOME;
        case 37: return KEY_LEFT;
        case 38: return KEY_UP;
        case 39: return KEY_RIGHT;
        case 40: return KEY_DOWN;
        case 44: return KEY_SYSRQ;  // Print Screen
        case 45: return KEY_INSERT;
        case 46: return KEY_DELETE;
        case 91: return KEY_LEFTMETA;
        case 92: return KEY_RIGHTMETA;
        case 93: return KEY_COMPOSE;  // the context-menu key
        case 106: return KEY_KPASTERISK;
        case 107: return KEY_KPPLUS;
        case 108: return KEY_KPCOMMA;
        case 109: return KEY_KPMINUS;
        case 110: return KEY_KPDOT;
        case 111: return KEY_KPSLASH;
        case 144: return KEY_NUMLOCK;
        case 145: return KEY_SCROLLLOCK;
        case 160: return KEY_LEFTSHIFT;
        case 161: return KEY_RIGHTSHIFT;
        case 162: return KEY_LEFTCTRL;
        case 163: return KEY_RIGHTCTRL;
        case 164: return KEY_LEFTALT;
        case 165: return KEY_RIGHTALT;
        case 186: return KEY_SEMICOLON;
        case 187: return KEY_EQUAL;
        case 188: return KEY_COMMA;
        case 189: return KEY_MINUS;
        case 190: return KEY_DOT;
        case 191: return KEY_SLASH;
        case 192: return KEY_GRAVE;
        case 219: return KEY_LEFTBRACE;
        case 220: return KEY_BACKSLASH;
        case 221: return KEY_RIGHTBRACE;
        case 222: return KEY_APOSTROPHE;
        default: return std::nullopt;
    }
}

}  // namespace tandrel::wayland
