// Unicode text at the agent's edges: the one UTF-8 decoder, UTF-16 surrogate pairs, and
// the UTF-8/UTF-16 conversions that window titles and message-box texts go through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel {

inline constexpr char32_t replacementChar = 0xFFFD;

// One step of decoding UTF-8 at s[i] (i < s.size()).
struct utf8Step {
    char32_t rune = replacementChar;
    std::size_t size = 1;
    bool valid = false;
};
// A valid sequence gives its scalar value and encoded length. Anything else gives U+FFFD and
// the length of the maximal ill-formed subpart (Unicode's recommended practice, as WHATWG
// decoders do): a stray continuation byte, a byte that never starts a sequence (C0, C1,
// F5..FF) and a truncated sequence are each one step; overlong forms, surrogates (ED A0..BF)
// and values above U+10FFFF are cut at their second byte. NUL is an ordinary character.
utf8Step utf8At(std::string_view s, std::size_t i);

inline constexpr bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline constexpr bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline constexpr bool isSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The character a high and a low surrogate stand for together.
inline constexpr char32_t joinSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
           (static_cast<char32_t>(low) - 0xDC00);
}

// The character a UTF-16 unit that is no high half stands for, given the high half before
// it (0 for none): a low half without one is U+FFFD.
inline constexpr char32_t charOfUnit(char16_t high, char16_t unit) {
    if (!isLowSurrogate(unit)) return unit;
    return high ? joinSurrogates(high, unit) : replacementChar;
}

// A character as UTF-16: one unit, or a surrogate pair above U+FFFF; a value that is not a
// Unicode scalar value becomes U+FFFD. Returns the number of units written to out.
int toUtf16(char32_t cp, char16_t (&out)[2]);

// UTF-16 to UTF-8, a lone surrogate becoming U+FFFD; stops at the first NUL.
std::string utf16ToUtf8(std::u16string_view units);
// UTF-8 to UTF-16, each maximal ill-formed subpart becoming one U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace tandrel
