// What a Windows virtual-key code is on a Linux keyboard: the evdev code of the physical
// key (linux/input-event-codes.h), which Wayland compositors take for injected keys. The
// key table's names are physical keys, so no layout comes into it.
#pragma once

#include <cstdint>
#include <optional>

namespace tandrel::wayland {

// ext: the extended-key flag, which tells the right Control and Alt, the keypad's Enter and
// its divide key from their twins. Nothing for a code no PC keyboard has.
std::optional<std::uint32_t> evdevOfVk(std::uint16_t vk, bool ext);

// Evdev buttons (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE).
inline constexpr std::int32_t buttonLeft = 0x110, buttonRight = 0x111, buttonMiddle = 0x112;

}  // namespace tandrel::wayland
