#include <gtest/gtest.h>

#include <limits>

#include "core/json_write.h"

namespace tandrel {
namespace {

TEST(MessageText, SortsTopLevelKeysAndEndsWithNewline) {
    EXPECT_EQ(messageText({{"t", "paused"}, {"ms", 3000}}), "{\"ms\":3000,\"t\":\"paused\"}\n");
    EXPECT_EQ(messageText({{"t", "err"}, {"m", "x"}}), "{\"m\":\"x\",\"t\":\"err\"}\n");
    EXPECT_EQ(messageText({{"t", "hello"}}), "{\"t\":\"hello\"}\n");
    // Nested objects keep the order given.
    EXPECT_EQ(messageText({{"t", "wins"},
                           {"list", jarray{jobject{{"h", std::uint64_t{66}}, {"title", "A"}, {"min", false}}}}}),
              "{\"list\":[{\"h\":66,\"title\":\"A\",\"min\":false}],\"t\":\"wins\"}\n");
    EXPECT_EQ(messageText({{"t", "wins"}, {"list", nullptr}}), "{\"list\":null,\"t\":\"wins\"}\n");
}

TEST(WriteJsonString, Escapes) {
    struct row {
        std::string in, out;
    };
    const row rows[] = {
        {"plain", R"("plain")"},
        {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\xc3\xbc\xe2\x9c\x93\xf0\x9f\x98\x80", "\"\xc3\xbc\xe2\x9c\x93\xf0\x9f\x98\x80\""},
        {"\xff", R"("\ufffd")"},                        // not a start byte
        {"a\xc3", R"("a\ufffd")"},                      // truncated
        {"\xc0\xaf", R"("\ufffd\ufffd")"},              // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},    // surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
    };
    for (const row& r : rows) {
        std::string out;
        writeJsonString(out, r.in);
        EXPECT_EQ(out, r.out) << r.in;
    }
}

TEST(WriteJson, NumbersAtTheirLimits) {
    std::string out;
    writeJson(out, jarray{std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::uint64_t>::max(), true, nullptr});
    EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615,true,null]");
}

}  // namespace
}  // namespace tandrel
