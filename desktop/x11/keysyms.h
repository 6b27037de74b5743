// What a Windows virtual-key code types on a US layout, as an X keysym, and the keysym a
// typed character is.
#pragma once

#include <X11/X.h>
#include <cstdint>

namespace tandrel::x11 {

// The keysym of a virtual key (ext: the extended-key flag, which tells the numeric keypad's
// Enter from the main one); NoSymbol for a code with no key on a US keyboard.
KeySym keysymOfVk(std::uint16_t vk, bool ext);

// The keysym that types code point cp: Latin-1 keysyms where X has them, the control
// keys for backspace, tab, carriage return, escape and delete, else X's Unicode keysyms.
KeySym keysymOfChar(char32_t cp);

}  // namespace tandrel::x11
