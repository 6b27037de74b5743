// The one UTF-8 decoder, surrogate pairs, and the UTF-8/UTF-16 conversions.
#include "desktop/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tandrel {
namespace {

// Every decoding step the agent takes: the typed text, the JSON writer's check and the
// title conversions all go through this.
TEST(Utf, DecodeOneStep) {
    const struct {
        std::string in;
        char32_t rune;
        std::size_t size;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {std::string(1, '\0'), 0, 1, true},
        {"\x7f", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\x80", 0xFFFD, 1, false},              // stray continuation byte
        {"\xC0\xAF", 0xFFFD, 1, false},         // C0, C1 never start a sequence
        {"\xC1\xBF", 0xFFFD, 1, false},
        {"\xF5\x80", 0xFFFD, 1, false},         // nor F5..FF
        {"\xFF", 0xFFFD, 1, false},
        {"\xE0\x80\x80", 0xFFFD, 1, false},    // overlong: cut at the second byte
        {"\xED\xA0\x80", 0xFFFD, 1, false},    // a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
        {"\xE2\x82", 0xFFFD, 2, false},         // truncated: the subpart is one step
        {"\xE2\x82" "A", 0xFFFD, 2, false},
        {"\xF0\x9F\x98", 0xFFFD, 3, false},
        {"\xF0\x9F\x98\xF0", 0xFFFD, 3, false},
    };
    for (const auto& c : cases) {
        const utf8Step got = utf8At(c.in, 0);
        EXPECT_EQ(got.rune, c.rune) << c.in;
        EXPECT_EQ(got.size, c.size) << c.in;
        EXPECT_EQ(got.valid, c.valid) << c.in;
    }
}

TEST(Utf, SurrogatePairs) {
    const struct {
        char32_t cp;
        std::u16string units;
    } cases[] = {
        {U'A', u"A"},
        {0xFFFF, u"\uFFFF"},
        {0x10000, u"\xD800\xDC00"},
        {0x1F600, u"\xD83D\xDE00"},
        {0x10FFFF, u"\xDBFF\xDFFF"},
        {0xD800, u"\uFFFD"},    // not a scalar value
        {0xDFFF, u"\uFFFD"},
        {0x110000, u"\uFFFD"},
        {0xFFFFFFFF, u"\uFFFD"},
    };
    for (const auto& c : cases) {
        char16_t units[2];
        const int n = toUtf16(c.cp, units);
        EXPECT_EQ(std::u16string(units, units + n), c.units) << std::hex << std::uint32_t{c.cp};
        if (n == 2) {
            EXPECT_TRUE(isHighSurrogate(units[0]));
            EXPECT_TRUE(isLowSurrogate(units[1]));
            EXPECT_EQ(joinSurrogates(units[0], units[1]), c.cp);
        }
    }
}

// Typed text arrives a UTF-16 unit at a time: the character each unit after a high half
// (or none) stands for.
TEST(Utf, CharOfUnit) {
    const struct {
        char16_t high;
        char16_t unit;
        char32_t cp;
    } cases[] = {
        {0, u'A', U'A'},
        {0, 0xDE00, 0xFFFD},        // a low half alone
        {0xD83D, 0xDE00, 0x1F600},  // the pair
        {0xD83D, u'A', U'A'},       // a high half is not joined to what is no low half
        {0, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charOfUnit(c.high, c.unit), c.cp) << std::hex << std::uint32_t{c.high} << " " << std::uint32_t{c.unit};
}

TEST(Utf, Utf16ToUtf8) {
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a reversed pair is two lone ones
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {std::u16string(u"x\0y", 3), "x"},
        {std::u16string(u"\0", 1), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

TEST(Utf, Utf8ToUtf16) {
    const std::u16string r(1, u'\xFFFD');
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // NUL is kept
        {"\x80", r},                                         // stray continuation
        {"\xBF\x80", r + r},
        {"\xC0\xAF", r + r},                 // C0 never starts a sequence
        {"\xC1\xBF", r + r},
        {"\xE0\x80\x80", r + r + r},         // overlong
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xED\x9F\xBF", u"\uD7FF"},
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xF5\x80", r + r},
        {"\xFF", r},
        {"\xE2\x82", r},                     // truncated: one replacement
        {"\xE2\x82" "A", r + u"A"},
        {"\xF0\x9F\x98", r},
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", r + u"\U0001F600"},
        {"A\xC3", u"A" + r},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Utf, RoundTrip) {
    const std::u16string text = u"Tandrel \u00fc \u2713 \U0001F600 \uFFFD";
    EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text)), text);
}

}  // namespace
}  // namespace tandrel
