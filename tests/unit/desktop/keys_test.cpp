// The key-name table.
#include "desktop/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {
namespace {

TEST(Keys, TableHas115Entries) { EXPECT_EQ(keyNameCount(), 115u); }

TEST(Keys, NamedEntries) {
    const struct {
        const char* name;
        std::uint16_t vk;
        bool ext;
    } named[] = {
        {"Enter", 13, false},          {"Escape", 27, false},        {"Space", 32, false},
        {"Backspace", 8, false},       {"Tab", 9, false},            {"CapsLock", 20, false},
        {"ShiftLeft", 160, false},     {"ShiftRight", 161, false},   {"ControlLeft", 162, false},
        {"ControlRight", 163, true},   {"AltLeft", 164, false},      {"AltRight", 165, true},
        {"MetaLeft", 91, true},        {"MetaRight", 92, true},      {"ContextMenu", 93, true},
        {"ArrowLeft", 37, true},       {"ArrowUp", 38, true},        {"ArrowRight", 39, true},
        {"ArrowDown", 40, true},       {"PageUp", 33, true},         {"PageDown", 34, true},
        {"End", 35, true},             {"Home", 36, true},           {"Insert", 45, true},
        {"Delete", 46, true},          {"PrintScreen", 44, true},    {"ScrollLock", 145, false},
        {"NumLock", 144, true},        {"NumpadEnter", 13, true},    {"NumpadAdd", 107, false},
        {"NumpadSubtract", 109, false}, {"NumpadMultiply", 106, false},
        {"NumpadDivide", 111, true},   {"NumpadDecimal", 110, false}, {"Minus", 189, false},
        {"Equal", 187, false},         {"BracketLeft", 219, false},  {"BracketRight", 221, false},
        {"Backslash", 220, false},     {"Semicolon", 186, false},    {"Quote", 222, false},
        {"Backquote", 192, false},     {"Comma", 188, false},        {"Period", 190, false},
        {"Slash", 191, false},
    };
    EXPECT_EQ(std::size(named), 45u);
    for (const auto& n : named) {
        const auto k = lookupKey(n.name);
        ASSERT_TRUE(k) << n.name;
        EXPECT_EQ(*k, (key{n.vk, n.ext})) << n.name;
    }
}

TEST(Keys, GeneratedEntries) {
    int count = 0;
    for (char c = 'A'; c <= 'Z'; ++c, ++count)
        EXPECT_EQ(lookupKey(std::string("Key") + c), (key{static_cast<std::uint16_t>(c), false}));
    for (int digit = 0; digit <= 9; ++digit, count += 2) {
        EXPECT_EQ(lookupKey("Digit" + std::to_string(digit)),
                  (key{static_cast<std::uint16_t>(48 + digit), false}));
        EXPECT_EQ(lookupKey("Numpad" + std::to_string(digit)),
                  (key{static_cast<std::uint16_t>(96 + digit), false}));
    }
    for (int f = 1; f <= 24; ++f, ++count)
        EXPECT_EQ(lookupKey("F" + std::to_string(f)),
                  (key{static_cast<std::uint16_t>(111 + f), false}));
    EXPECT_EQ(count, 70);
}

TEST(Keys, EnterAndNumpadEnterDifferOnlyInExt) {
    const auto enter = lookupKey("Enter");
    const auto numpad = lookupKey("NumpadEnter");
    ASSERT_TRUE(enter && numpad);
    EXPECT_EQ(enter->vk, numpad->vk);
    EXPECT_NE(*enter, *numpad);
    EXPECT_TRUE(*enter < *numpad || *numpad < *enter);
}

TEST(Keys, FunctionKeys) {
    EXPECT_EQ(lookupKey("F10"), (key{121, false}));
    EXPECT_EQ(lookupKey("F24"), (key{135, false}));
    EXPECT_FALSE(lookupKey("F25"));
    EXPECT_FALSE(lookupKey("F0"));
    EXPECT_FALSE(lookupKey("F01"));
}

TEST(Keys, LookupsAreExact) {
    for (const char* name : {"Pause", "enter", "ENTER", "keya", "KEYA", "Keya", "f1", "arrowleft",
                             "Numpad10", "Digit10", "Key", "Key1", "", " Enter", "Enter ",
                             "Enter\n", "NumpadEqual", "IntlBackslash", "OSLeft"})
        EXPECT_FALSE(lookupKey(name)) << '"' << name << '"';
    EXPECT_FALSE(lookupKey(std::string_view("Enter\0", 6)));
    EXPECT_FALSE(lookupKey(std::string_view("Ent", 3)));
}

}  // namespace
}  // namespace tandrel
