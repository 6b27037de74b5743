// Input synthesis: abstract pointer, button, wheel, key and character requests turned into
// INPUT records of 64-bit Windows, each sent in its own SendInput call.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "desktop/desktop.h"

namespace tandrel {

struct mouseInput {
    std::uint32_t typ = 0;
    std::uint32_t pad0 = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t data = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uint32_t pad1 = 0;
    std::uint64_t extra = 0;
};

struct keyInput {
    std::uint32_t typ = 1;
    std::uint32_t pad0 = 0;
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uint32_t pad1 = 0;
    std::uint64_t extra = 0;
    std::uint64_t pad2 = 0;
};

namespace mouseFlag {
inline constexpr std::uint32_t move = 0x0001, leftDown = 0x0002, leftUp = 0x0004,
                               rightDown = 0x0008, rightUp = 0x0010, middleDown = 0x0020,
                               middleUp = 0x0040, wheel = 0x0800, hwheel = 0x1000,
                               absolute = 0x8000;
}
namespace keyFlag {
inline constexpr std::uint32_t extended = 0x0001, up = 0x0002, unicode = 0x0004;
}

inputBytes toBytes(const mouseInput& m);
inputBytes toBytes(const keyInput& k);
// Reads a record back (for tests and the simulated desktop): type 0 mouse, 1 keyboard.
mouseInput mouseFrom(const inputBytes& b);
keyInput keyFrom(const inputBytes& b);
std::uint32_t recordType(const inputBytes& b);

struct screenSize {
    std::int64_t w = 0;
    std::int64_t h = 0;
};

screenSize screen(desktop& d);
// Each of these returns how many of the records it sent the system refused (SendInput
// gave 0 for them).
std::uint32_t moveTo(desktop& d, double x, double y);
// b numbers buttons as pointer events do: 0 left, 1 middle, 2 right; others do nothing.
std::uint32_t button(desktop& d, std::int64_t b, bool down);
std::uint32_t wheel(desktop& d, std::int64_t dx, std::int64_t dy);
std::uint32_t keyEvent(desktop& d, std::uint16_t vk, bool ext, bool down);
std::uint32_t typeRune(desktop& d, char32_t r);

// The records those two send, for asking inputWait before sending them with sendRecords.
inputBytes keyEventRecord(desktop& d, std::uint16_t vk, bool ext, bool down);
std::vector<inputBytes> runeRecords(desktop& d, char32_t r);
std::uint32_t sendRecords(desktop& d, const std::vector<inputBytes>& records);
// How long the desktop needs before it can take these records without holding one back
// (desktop::inputWait); zero when it can now.
std::chrono::milliseconds inputWait(desktop& d, const std::vector<inputBytes>& records);

}  // namespace tandrel
