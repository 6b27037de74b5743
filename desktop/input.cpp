// Input synthesis: abstract requests turned into 40-byte INPUT records of
// 64-bit Windows, one SendInput call per record. Portable: the layouts are fixed-width
// fields, so the bytes are the same on 64-bit Linux and 64-bit Windows.
#include "desktop/input.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "desktop/utf.h"

namespace tandrel {

// The records are copied byte for byte; both supported targets are little-endian, which
// is what the Windows structure (and the byte-exact unit tests) assume.
static_assert(std::endian::native == std::endian::little, "INPUT records are little-endian");

static_assert(std::is_trivially_copyable_v<mouseInput> && std::is_standard_layout_v<mouseInput>);
static_assert(sizeof(mouseInput) == 40 && sizeof(mouseInput) == sizeof(inputBytes));
static_assert(offsetof(mouseInput, typ) == 0);
static_assert(offsetof(mouseInput, pad0) == 4);
static_assert(offsetof(mouseInput, dx) == 8);
static_assert(offsetof(mouseInput, dy) == 12);
static_assert(offsetof(mouseInput, data) == 16);
static_assert(offsetof(mouseInput, flags) == 20);
static_assert(offsetof(mouseInput, time) == 24);
static_assert(offsetof(mouseInput, pad1) == 28);
static_assert(offsetof(mouseInput, extra) == 32);

static_assert(std::is_trivially_copyable_v<keyInput> && std::is_standard_layout_v<keyInput>);
static_assert(sizeof(keyInput) == 40 && sizeof(keyInput) == sizeof(inputBytes));
static_assert(offsetof(keyInput, typ) == 0);
static_assert(offsetof(keyInput, pad0) == 4);
static_assert(offsetof(keyInput, vk) == 8);
static_assert(offsetof(keyInput, scan) == 10);
static_assert(offsetof(keyInput, flags) == 12);
static_assert(offsetof(keyInput, time) == 16);
static_assert(offsetof(keyInput, pad1) == 20);
static_assert(offsetof(keyInput, extra) == 24);
static_assert(offsetof(keyInput, pad2) == 32);

// Every byte of both structures belongs to a declared field (no compiler padding), so a
// memcpy copies only values the caller set; the reserved fields default to zero.

inputBytes toBytes(const mouseInput& m) {
    inputBytes b{};
    std::memcpy(b.data(), &m, sizeof m);
    return b;
}

inputBytes toBytes(const keyInput& k) {
    inputBytes b{};
    std::memcpy(b.data(), &k, sizeof k);
    return b;
}

mouseInput mouseFrom(const inputBytes& b) {
    mouseInput m;
    std::memcpy(&m, b.data(), sizeof m);
    return m;
}

keyInput keyFrom(const inputBytes& b) {
    keyInput k;
    std::memcpy(&k, b.data(), sizeof k);
    return k;
}

std::uint32_t recordType(const inputBytes& b) {
    std::uint32_t t = 0;
    std::memcpy(&t, b.data(), sizeof t);
    return t;
}

namespace {

// 1 when the system refused the record, else 0.
std::uint32_t refusedIf(std::uint32_t entered) { return entered == 0 ? 1 : 0; }

std::uint32_t sendMouse(desktop& d, std::int32_t dx, std::int32_t dy, std::uint32_t data,
               std::uint32_t flags) {
    mouseInput m;
    m.typ = 0;
    m.dx = dx;
    m.dy = dy;
    m.data = data;
    m.flags = flags;
    return refusedIf(d.sendInput(toBytes(m)));
}

inputBytes keyRecord(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    keyInput k;
    k.typ = 1;
    k.vk = vk;
    k.scan = scan;
    k.flags = flags;
    return toBytes(k);
}

// A screen fraction as an absolute coordinate 0..65535: clamped to [0, 1] first (NaN is
// taken as 0), so the product is always in range and the conversion is defined.
std::int32_t absoluteCoord(double f) {
    if (!(f > 0.0)) return 0;  // negative, -0, -inf and NaN
    if (f > 1.0) f = 1.0;      // includes +inf
    return static_cast<std::int32_t>(f * 65535.0);  // truncates toward zero
}

// The low 32 bits, as two's complement, of trunc(v * m / 5) for m = 6 or -6, computed
// exactly for every int64 v without overflow.
//
// Write v = 5q + r with q = v / 5 and r = v % 5 (both truncating, r has the sign of v and
// |r| < 5). Then v * 6 / 5 = 6q + 6r/5, and since 6q and 6r/5 have the same sign,
// trunc(v * 6 / 5) = 6q + trunc(6r / 5). Neither v / 5 nor v % 5 can overflow, 6r / 5 is
// tiny, and 6q (which may exceed int64) is formed in uint64, whose wrap-around is exact
// modulo 2^64; the low 32 bits of that are the low 32 bits of the exact value. Truncating
// division is symmetric, so trunc(v * -6 / 5) = -trunc(v * 6 / 5), negated modulo 2^64.
std::uint32_t wheelAmount(std::int64_t v, bool negate) {
    const std::int64_t q = v / 5;
    const std::int64_t r = v % 5;
    std::uint64_t exact = static_cast<std::uint64_t>(q) * 6u +
                          static_cast<std::uint64_t>(r * 6 / 5);
    if (negate) exact = 0u - exact;
    return static_cast<std::uint32_t>(exact & 0xFFFFFFFFu);
}

}  // namespace

screenSize screen(desktop& d) {
    return {d.getSystemMetrics(0), d.getSystemMetrics(1)};
}

std::uint32_t moveTo(desktop& d, double x, double y) {
    return sendMouse(d, absoluteCoord(x), absoluteCoord(y), 0, mouseFlag::move | mouseFlag::absolute);
}

std::uint32_t button(desktop& d, std::int64_t b, bool down) {
    // Taken as unsigned, so every negative number is above 2 as well.
    const auto n = static_cast<std::uint64_t>(b);
    if (n > 2) return 0;
    static constexpr std::uint32_t press[3] = {mouseFlag::leftDown, mouseFlag::middleDown,
                                               mouseFlag::rightDown};
    static constexpr std::uint32_t release[3] = {mouseFlag::leftUp, mouseFlag::middleUp,
                                                 mouseFlag::rightUp};
    return sendMouse(d, 0, 0, 0, down ? press[n] : release[n]);
}

// data carries the low 32 bits of the exact quotient: for the deltas a wheel really
// produces this is the signed amount itself; a quotient outside 32 bits wraps modulo 2^32
// (for example dy = INT64_MAX gives 0x66666668, the low bits of -11068046444225730968).
std::uint32_t wheel(desktop& d, std::int64_t dx, std::int64_t dy) {
    std::uint32_t refused = 0;
    if (dy != 0) refused += sendMouse(d, 0, 0, wheelAmount(dy, true), mouseFlag::wheel);
    if (dx != 0) refused += sendMouse(d, 0, 0, wheelAmount(dx, false), mouseFlag::hwheel);
    return refused;
}

inputBytes keyEventRecord(desktop& d, std::uint16_t vk, bool ext, bool down) {
    const auto scan = static_cast<std::uint16_t>(d.mapVirtualKey(vk, 0) & 0xFFFFu);
    std::uint32_t flags = 0;
    if (ext) flags |= keyFlag::extended;
    if (!down) flags |= keyFlag::up;
    return keyRecord(vk, scan, flags);
}

std::uint32_t keyEvent(desktop& d, std::uint16_t vk, bool ext, bool down) {
    return refusedIf(d.sendInput(keyEventRecord(d, vk, ext, down)));
}

std::vector<inputBytes> runeRecords(desktop& d, char32_t r) {
    if (r == U'\n') return {keyEventRecord(d, 13, false, true), keyEventRecord(d, 13, false, false)};
    char16_t units[2];
    const int n = toUtf16(r, units);
    std::vector<inputBytes> records;
    for (int i = 0; i < n; ++i) {
        records.push_back(keyRecord(0, units[i], keyFlag::unicode));
        records.push_back(keyRecord(0, units[i], keyFlag::unicode | keyFlag::up));
    }
    return records;
}

std::uint32_t sendRecords(desktop& d, const std::vector<inputBytes>& records) {
    std::uint32_t refused = 0;
    for (const inputBytes& r : records) refused += refusedIf(d.sendInput(r));
    return refused;
}

std::uint32_t typeRune(desktop& d, char32_t r) { return sendRecords(d, runeRecords(d, r)); }

std::chrono::milliseconds inputWait(desktop& d, const std::vector<inputBytes>& records) {
    if (!d.inputWait || records.empty()) return std::chrono::milliseconds{0};
    return std::max(d.inputWait(records), std::chrono::milliseconds{0});
}

}  // namespace tandrel
