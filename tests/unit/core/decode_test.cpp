#include <gtest/gtest.h>

#include <limits>

#include "core/msg.h"

namespace tandrel {
namespace {

TEST(DecodeMsg, ReadsEveryField) {
    auto m = decodeMsg(R"({"t":"btn","x":0.25,"y":1,"b":2,"dx":-5,"dy":9223372036854775807,)"
                       R"("down":true,"code":"KeyA","keys":["ControlLeft","KeyC"],)"
                       R"("h":18446744073709551615,"s":"hi"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->T, "btn");
    EXPECT_EQ(m->X, 0.25);
    EXPECT_EQ(m->Y, 1.0);
    EXPECT_EQ(m->B, 2);
    EXPECT_EQ(m->DX, -5);
    EXPECT_EQ(m->DY, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(m->Down);
    EXPECT_EQ(m->Code, "KeyA");
    EXPECT_EQ(m->Keys, (std::vector<std::string>{"ControlLeft", "KeyC"}));
    EXPECT_EQ(m->H, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(m->S, "hi");
}

TEST(DecodeMsg, KeysMatchWithoutRegardToCaseAndTheLastWins) {
    auto m = decodeMsg(R"({"T":"mv","X":0.5,"x":0.75,"DOWN":true,"Dx":3,"unknown":[1,{"a":2}]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->T, "mv");
    EXPECT_EQ(m->X, 0.75);
    EXPECT_TRUE(m->Down);
    EXPECT_EQ(m->DX, 3);
}

TEST(DecodeMsg, NullAndMissingLeaveZero) {
    for (const char* text : {"null", "{}", R"({"t":null,"x":null,"keys":null,"h":null,"down":null})", " null "}) {
        SCOPED_TRACE(text);
        auto m = decodeMsg(text);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->T, "");
        EXPECT_EQ(m->X, 0);
        EXPECT_TRUE(m->Keys.empty());
        EXPECT_EQ(m->H, 0u);
        EXPECT_FALSE(m->Down);
    }
    auto m = decodeMsg(R"({"keys":["KeyA",null]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Keys, (std::vector<std::string>{"KeyA", ""}));
}

TEST(DecodeMsg, RefusesWhatDoesNotFit) {
    const char* bad[] = {
        "",                                  // empty message
        "   ",
        "not json",
        R"({"t":"mv")",                      // truncated
        R"({"t":"mv"} {"t":"x"})",           // two values
        "[]", "1", "\"text\"", "true",       // top level neither object nor null
        R"({"t":1})",                        // wrong types
        R"({"x":"0.5"})",
        R"({"x":true})",
        R"({"down":1})",
        R"({"code":["KeyA"]})",
        R"({"keys":"KeyA"})",
        R"({"keys":[1]})",
        R"({"s":{}})",
        R"({"b":1.5})",                      // fraction or exponent in an integer field
        R"({"b":1.0})",
        R"({"dx":1e2})",
        R"({"dy":9223372036854775808})",     // out of int64
        R"({"dx":-9223372036854775809})",
        R"({"h":-1})",                       // negative handle
        R"({"h":18446744073709551616})",     // out of uint64
        R"({"h":1.5})",
        R"({"x":1e400})",                    // out of double range
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeMsg(text));
    }
}

TEST(DecodeMsg, ExtremesThatFit) {
    auto m = decodeMsg(R"({"b":-9223372036854775808,"x":-1e308,"y":1e-320,"h":0})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->B, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(m->X, -1e308);
}

TEST(DecodeMsg, DeepNestingFailsWithoutExhaustingTheStack) {
    std::string deep = R"({"zz":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(decodeMsg(deep));
}

TEST(DecodeMsg, InvalidUtf8InStringsIsKeptAsBytes) {
    auto m = decodeMsg("{\"t\":\"text\",\"s\":\"a\xff\xc3\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->S, "a\xff\xc3");
}

// A lone surrogate escape is valid JSON (JSON.stringify writes one for a string cut inside
// an emoji); it decodes as U+FFFD, as in other JSON readers, and a proper pair stays one
// character.
TEST(DecodeMsg, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, \ud83d\ude00
    const struct {
        const char* s;  // the JSON text of the "s" value, between its quotes
        std::string want;
    } cases[] = {
        {R"(ab\ud83d)", "ab" + fffd},
        {R"(\ud83dab)", fffd + "ab"},
        {R"(\ude00x)", fffd + "x"},
        {R"(\ude00\ud83d)", fffd + fffd},  // a reversed pair: two lone halves
        {R"(\ud83d\ude00)", grin},
        {R"(\uD83D\uDE00)", grin},
        {R"(\ud83d\ud83d\ude00)", fffd + grin},
        {R"(\ud83d\ude00\ude00)", grin + fffd},
        {R"(\ud83d\n)", fffd + "\n"},
        {R"(\ud83d\u0041)", fffd + "A"},
        {R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
        {R"(\ud7ff\ue000)", "\xED\x9F\xBF\xEE\x80\x80"},  // the neighbours are not surrogates
        {R"(\\ud83d)", "\\ud83d"},  // an escaped backslash, then plain letters
        {R"(\\\ud83d)", "\\" + fffd},
        {R"(\"\ud800\")", "\"" + fffd + "\""},
        {R"(\ud800\\)", fffd + "\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        auto m = decodeMsg(std::string(R"({"t":"text","s":")") + c.s + R"(","code":"\udc00"})");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->T, "text");
        EXPECT_EQ(m->S, c.want);
        EXPECT_EQ(m->Code, fffd);
    }
}

TEST(DecodeMsg, LoneSurrogatesInKeysAndArraysAreMendedToo) {
    auto m = decodeMsg(R"({"\ud800":1,"t":"combo","keys":["\udfff","KeyA"],"x\udc00":{"\ud83d":[]}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->T, "combo");
    EXPECT_EQ(m->Keys, (std::vector<std::string>{"\xEF\xBF\xBD", "KeyA"}));
}

TEST(DecodeMsg, MendingLeavesBrokenEscapesAndTextOutsideStringsBroken) {
    const char* bad[] = {
        R"({"s":"\ud83d\u12G4"})",  // the escape after a high half is itself bad
        R"({"s":"\ud83d\u"})",
        R"({"s":"\ud8"})",
        R"({"s":"\ud83d)",          // unterminated string
        R"({"s":\ud83d})",          // an escape outside any string
        R"({"s":"a"}\ud800)",
        R"({"s":"\x"})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeMsg(text));
    }
}

TEST(DecodeMsg, ALongComboKeepsOnlyWhatTellsItIsTooLongAndStillChecksEveryKey) {
    const auto combo = [](std::size_t n, const std::string& at100 = "\"KeyB\"") {
        std::string keys;
        for (std::size_t i = 0; i < n; ++i) keys += std::string(i ? "," : "") + (i == 100 ? at100 : "\"KeyA\"");
        return R"({"t":"combo","keys":[)" + keys + "]}";
    };
    for (const std::size_t n : {32u, 33u, 34u, 200000u}) {
        SCOPED_TRACE(n);
        const auto m = decodeMsg(combo(n));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Keys.size(), std::min<std::size_t>(n, comboLimit + 1));
        EXPECT_EQ(m->Keys.front(), "KeyA");
    }
    // An element that is no key name fails the message wherever it stands.
    for (const std::string bad : {"1", "[\"KeyA\"]", "{}", "true"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeMsg(combo(200, bad)));
    }
}

TEST(DecodeMsg, TheLastOfRepeatedNamesWinsEvenOverOneThatWouldNotFit) {
    const auto m = decodeMsg(R"({"x":"half","t":"mv","x":0.5,"keys":[1],"keys":["KeyA"]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->X, 0.5);
    EXPECT_EQ(m->Keys, std::vector<std::string>{"KeyA"});
    EXPECT_FALSE(decodeMsg(R"({"x":0.5,"x":"half"})"));
}

}  // namespace
}  // namespace tandrel
