// Input records byte for byte.
#include "desktop/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "desktop/sim/sim_desktop.h"

namespace tandrel {
namespace {

constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
constexpr auto i64max = std::numeric_limits<std::int64_t>::max();

inputBytes bytes(std::initializer_list<int> values) {
    inputBytes b{};
    EXPECT_EQ(values.size(), b.size());
    std::size_t i = 0;
    for (int v : values) b[i++] = static_cast<std::byte>(v);
    return b;
}

struct Input : ::testing::Test {
    simDesktop sim;
    desktop d = sim.bind();
};

// --- layouts ---------------------------------------------------------------------------

TEST(InputLayout, MouseRecordFieldsAtTheirOffsets) {
    mouseInput m;
    m.typ = 0x04030201;
    m.pad0 = 0x08070605;
    m.dx = 0x0C0B0A09;
    m.dy = -2;  // FE FF FF FF
    m.data = 0x14131211;
    m.flags = 0x18171615;
    m.time = 0x1C1B1A19;
    m.pad1 = 0x201F1E1D;
    m.extra = 0x2827262524232221u;
    EXPECT_EQ(toBytes(m), bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                 0x0B, 0x0C, 0xFE, 0xFF, 0xFF, 0xFF, 0x11, 0x12, 0x13, 0x14,
                                 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
                                 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}));
    const mouseInput back = mouseFrom(toBytes(m));
    EXPECT_EQ(back.typ, m.typ);
    EXPECT_EQ(back.dx, m.dx);
    EXPECT_EQ(back.dy, m.dy);
    EXPECT_EQ(back.data, m.data);
    EXPECT_EQ(back.flags, m.flags);
    EXPECT_EQ(back.extra, m.extra);
    EXPECT_EQ(recordType(toBytes(m)), 0x04030201u);
}

TEST(InputLayout, KeyRecordFieldsAtTheirOffsets) {
    keyInput k;
    k.typ = 0x04030201;
    k.pad0 = 0x08070605;
    k.vk = 0x0A09;
    k.scan = 0x0C0B;
    k.flags = 0x100F0E0D;
    k.time = 0x14131211;
    k.pad1 = 0x18171615;
    k.extra = 0x201F1E1D1C1B1A19u;
    k.pad2 = 0x2827262524232221u;
    EXPECT_EQ(toBytes(k), bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,
                                 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
                                 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}));
    const keyInput back = keyFrom(toBytes(k));
    EXPECT_EQ(back.vk, k.vk);
    EXPECT_EQ(back.scan, k.scan);
    EXPECT_EQ(back.flags, k.flags);
    EXPECT_EQ(back.extra, k.extra);
}

TEST(InputLayout, DefaultRecordsAreZeroExceptTheType) {
    inputBytes mouse{};
    EXPECT_EQ(toBytes(mouseInput{}), mouse);
    inputBytes key{};
    key[0] = std::byte{1};
    EXPECT_EQ(toBytes(keyInput{}), key);
    EXPECT_EQ(recordType(toBytes(keyInput{})), 1u);
}

// --- screen and moveTo -----------------------------------------------------------------

TEST_F(Input, ScreenIsTheTwoMetrics) {
    sim.width = 2560;
    sim.height = 1440;
    const screenSize s = screen(d);
    EXPECT_EQ(s.w, 2560);
    EXPECT_EQ(s.h, 1440);
}

TEST_F(Input, MoveToHalfIsThisExactRecord) {
    moveTo(d, 0.5, 0.5);
    ASSERT_EQ(sim.sent.size(), 1u);
    EXPECT_EQ(sim.sent[0], bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0xFF, 0x7F, 0, 0,
                                  0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0}));
}

struct moveCase {
    double x, y;
    std::int32_t dx, dy;
};

TEST_F(Input, MoveToClampsAndTruncates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const moveCase cases[] = {
        {1.5, -0.2, 65535, 0},     {0.5, 0.5, 32767, 32767}, {0, 0, 0, 0},
        {1, 1, 65535, 65535},      {-0.0, 0.25, 0, 16383},   {nan, nan, 0, 0},
        {nan, 1, 0, 65535},        {inf, -inf, 65535, 0},    {1e308, -1e308, 65535, 0},
        {tiny, -tiny, 0, 0},       {0.99999, 0.00002, 65534, 1},
        {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), 65535, 0},
    };
    for (const moveCase& c : cases) {
        sim.sent.clear();
        moveTo(d, c.x, c.y);
        ASSERT_EQ(sim.sent.size(), 1u);
        const mouseInput m = mouseFrom(sim.sent[0]);
        EXPECT_EQ(m.typ, 0u);
        EXPECT_EQ(m.dx, c.dx) << c.x;
        EXPECT_EQ(m.dy, c.dy) << c.y;
        EXPECT_EQ(m.flags, 0x8001u);
        EXPECT_EQ(m.data, 0u);
        EXPECT_EQ(m.time, 0u);
        EXPECT_EQ(m.extra, 0u);
    }
}

// --- button ----------------------------------------------------------------------------

TEST_F(Input, ButtonsPressAndRelease) {
    const struct {
        std::int64_t b;
        bool down;
        std::uint32_t flags;
    } cases[] = {{0, true, 0x02}, {0, false, 0x04}, {1, true, 0x20},
                 {1, false, 0x40}, {2, true, 0x08}, {2, false, 0x10}};
    for (const auto& c : cases) {
        sim.sent.clear();
        button(d, c.b, c.down);
        ASSERT_EQ(sim.sent.size(), 1u);
        mouseInput expect;
        expect.flags = c.flags;
        EXPECT_EQ(sim.sent[0], toBytes(expect)) << c.b << " " << c.down;
    }
}

TEST_F(Input, OtherButtonsSendNothing) {
    for (std::int64_t b : {std::int64_t{3}, std::int64_t{-1}, std::int64_t{4}, std::int64_t{1} << 32,
                           (std::int64_t{1} << 32) + 1, i64min, i64max}) {
        button(d, b, true);
        button(d, b, false);
    }
    EXPECT_TRUE(sim.sent.empty());
}

// --- wheel -----------------------------------------------------------------------------

// The exact quotient, truncated toward zero, as a reference.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;
std::uint32_t reference(std::int64_t v, int m) {
    const i128 q = static_cast<i128>(v) * m / 5;
    return static_cast<std::uint32_t>(static_cast<u128>(q) & 0xFFFFFFFFu);
}

struct wheelRecord {
    std::uint32_t flags;
    std::uint32_t data;
};

std::vector<wheelRecord> wheelRecords(const simDesktop& sim) {
    std::vector<wheelRecord> out;
    for (const inputBytes& b : sim.sent) {
        const mouseInput m = mouseFrom(b);
        EXPECT_EQ(m.typ, 0u);
        EXPECT_EQ(m.dx, 0);
        EXPECT_EQ(m.dy, 0);
        EXPECT_EQ(m.extra, 0u);
        out.push_back({m.flags, m.data});
    }
    return out;
}

TEST_F(Input, WheelZeroSendsNothing) {
    wheel(d, 0, 0);
    EXPECT_TRUE(sim.sent.empty());
}

TEST_F(Input, WheelExamples) {
    const struct {
        std::int64_t dx, dy;
        std::vector<std::pair<std::uint32_t, std::int32_t>> records;  // flags, signed amount
    } cases[] = {
        {100, -100, {{0x0800, 120}, {0x1000, 120}}},
        {0, 100, {{0x0800, -120}}},
        {100, 0, {{0x1000, 120}}},
        {0, 1, {{0x0800, -1}}},
        {0, -1, {{0x0800, 1}}},
        {1, 0, {{0x1000, 1}}},
        {-1, 0, {{0x1000, -1}}},
        {4, 4, {{0x0800, -4}, {0x1000, 4}}},
        {-4, -4, {{0x0800, 4}, {0x1000, -4}}},
        {5, 5, {{0x0800, -6}, {0x1000, 6}}},
        {-53, 53, {{0x0800, -63}, {0x1000, -63}}},
    };
    for (const auto& c : cases) {
        sim.sent.clear();
        wheel(d, c.dx, c.dy);
        const auto got = wheelRecords(sim);
        ASSERT_EQ(got.size(), c.records.size()) << c.dx << "," << c.dy;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].flags, c.records[i].first);
            EXPECT_EQ(got[i].data, static_cast<std::uint32_t>(c.records[i].second))
                << c.dx << "," << c.dy << " record " << i;
        }
    }
}

TEST_F(Input, WheelExtremesAreTheLow32BitsOfTheExactQuotient) {
    // Documented in input.cpp: dy = INT64_MAX gives 0x66666668.
    wheel(d, 0, i64max);
    ASSERT_EQ(sim.sent.size(), 1u);
    EXPECT_EQ(mouseFrom(sim.sent[0]).data, 0x66666668u);
    sim.sent.clear();

    const std::int64_t values[] = {i64min,     i64min + 1, i64min + 4, i64min + 5,
                                   -(std::int64_t{1} << 40), -3579139413LL, -5, -4, -2, 2, 3,
                                   3579139413LL, 1LL << 40,  i64max - 5, i64max - 4, i64max};
    for (std::int64_t dx : values) {
        for (std::int64_t dy : values) {
            sim.sent.clear();
            wheel(d, dx, dy);
            const auto got = wheelRecords(sim);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].flags, 0x0800u);
            EXPECT_EQ(got[0].data, reference(dy, -6)) << dy;
            EXPECT_EQ(got[1].flags, 0x1000u);
            EXPECT_EQ(got[1].data, reference(dx, 6)) << dx;
        }
    }
}

TEST_F(Input, WheelMatchesTheReferenceAcrossARange) {
    for (std::int64_t v = -2000; v <= 2000; ++v) {
        if (v == 0) continue;
        sim.sent.clear();
        wheel(d, v, v);
        const auto got = wheelRecords(sim);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].data, reference(v, -6)) << v;
        EXPECT_EQ(got[1].data, reference(v, 6)) << v;
    }
}

// --- keyEvent --------------------------------------------------------------------------

TEST_F(Input, KeyEventRecords) {
    const struct {
        std::uint16_t vk;
        bool ext, down;
        std::uint16_t scan;
        std::uint32_t flags;
    } cases[] = {
        {65, false, true, 0x1E, 0}, {65, false, false, 0x1E, 2}, {13, true, true, 0x1C, 1},
        {13, true, false, 0x1C, 3}, {0xFFFF, false, true, 0, 0},  {0, true, false, 0, 3},
    };
    for (const auto& c : cases) {
        sim.sent.clear();
        keyEvent(d, c.vk, c.ext, c.down);
        ASSERT_EQ(sim.sent.size(), 1u);
        keyInput expect;
        expect.vk = c.vk;
        expect.scan = c.scan;
        expect.flags = c.flags;
        EXPECT_EQ(sim.sent[0], toBytes(expect)) << c.vk;
    }
}

TEST_F(Input, KeyEventAsksForTheScanCodeAndKeepsItsLow16Bits) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
    d.mapVirtualKey = [&](std::uint32_t code, std::uint32_t type) {
        asked.emplace_back(code, type);
        return 0xABCD1234u;
    };
    keyEvent(d, 162, false, true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(162u, 0u));
    ASSERT_EQ(sim.sent.size(), 1u);
    EXPECT_EQ(keyFrom(sim.sent[0]).scan, 0x1234);
    EXPECT_EQ(sim.sent[0], bytes({1, 0, 0, 0, 0, 0, 0, 0, 162, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0}));
}

// --- typeRune --------------------------------------------------------------------------

struct keyRecord {
    std::uint16_t vk, scan;
    std::uint32_t flags;
    friend bool operator==(const keyRecord&, const keyRecord&) = default;
};

std::vector<keyRecord> keyRecords(const simDesktop& sim) {
    std::vector<keyRecord> out;
    for (const inputBytes& b : sim.sent) {
        EXPECT_EQ(recordType(b), 1u);
        const keyInput k = keyFrom(b);
        EXPECT_EQ(k.time, 0u);
        EXPECT_EQ(k.extra, 0u);
        EXPECT_EQ(k.pad0, 0u);
        EXPECT_EQ(k.pad1, 0u);
        EXPECT_EQ(k.pad2, 0u);
        out.push_back({k.vk, k.scan, k.flags});
    }
    return out;
}

void PrintTo(const keyRecord& r, std::ostream* os) {
    *os << "{vk " << r.vk << ", scan 0x" << std::hex << r.scan << std::dec << ", flags "
        << r.flags << "}";
}

TEST_F(Input, TypeRuneRecords) {
    const struct {
        char32_t r;
        std::vector<keyRecord> records;
    } cases[] = {
        {U'\U0001F600', {{0, 0xD83D, 4}, {0, 0xD83D, 6}, {0, 0xDE00, 4}, {0, 0xDE00, 6}}},
        {U'\n', {{13, 0x1C, 0}, {13, 0x1C, 2}}},
        {U'\r', {{0, 13, 4}, {0, 13, 6}}},
        {U'\t', {{0, 9, 4}, {0, 9, 6}}},
        {U'A', {{0, 0x41, 4}, {0, 0x41, 6}}},
        {U'\u00e9', {{0, 0xE9, 4}, {0, 0xE9, 6}}},
        {U'\0', {{0, 0, 4}, {0, 0, 6}}},
        {U'\uFFFF', {{0, 0xFFFF, 4}, {0, 0xFFFF, 6}}},
        {U'\U00010000', {{0, 0xD800, 4}, {0, 0xD800, 6}, {0, 0xDC00, 4}, {0, 0xDC00, 6}}},
        {U'\U0010FFFF', {{0, 0xDBFF, 4}, {0, 0xDBFF, 6}, {0, 0xDFFF, 4}, {0, 0xDFFF, 6}}},
        // Not Unicode scalar values: U+FFFD instead.
        {char32_t{0xD800}, {{0, 0xFFFD, 4}, {0, 0xFFFD, 6}}},
        {char32_t{0xDFFF}, {{0, 0xFFFD, 4}, {0, 0xFFFD, 6}}},
        {char32_t{0x110000}, {{0, 0xFFFD, 4}, {0, 0xFFFD, 6}}},
        {char32_t{0xFFFFFFFF}, {{0, 0xFFFD, 4}, {0, 0xFFFD, 6}}},
    };
    for (const auto& c : cases) {
        sim.sent.clear();
        typeRune(d, c.r);
        EXPECT_EQ(keyRecords(sim), c.records) << std::hex << static_cast<std::uint32_t>(c.r);
    }
}

}  // namespace
}  // namespace tandrel
