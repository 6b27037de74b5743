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

}  // namespace
}  // namespace tandrel
