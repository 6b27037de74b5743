#include "desktop/keys.h"

#include <string>
#include <unordered_map>

namespace tandrel {
namespace {

using keyTable = std::unordered_map<std::string_view, key>;

keyTable buildKeyNames() {
    keyTable t;
    const std::pair<std::string_view, key> named[] = {
        {"Enter", {13, false}},          {"Escape", {27, false}},
        {"Space", {32, false}},          {"Backspace", {8, false}},
        {"Tab", {9, false}},             {"CapsLock", {20, false}},
        {"ShiftLeft", {160, false}},     {"ShiftRight", {161, false}},
        {"ControlLeft", {162, false}},   {"ControlRight", {163, true}},
        {"AltLeft", {164, false}},       {"AltRight", {165, true}},
        {"MetaLeft", {91, true}},        {"MetaRight", {92, true}},
        {"ContextMenu", {93, true}},     {"ArrowLeft", {37, true}},
        {"ArrowUp", {38, true}},         {"ArrowRight", {39, true}},
        {"ArrowDown", {40, true}},       {"PageUp", {33, true}},
        {"PageDown", {34, true}},        {"End", {35, true}},
        {"Home", {36, true}},            {"Insert", {45, true}},
        {"Delete", {46, true}},          {"PrintScreen", {44, true}},
        {"ScrollLock", {145, false}},    {"NumLock", {144, true}},
        {"NumpadEnter", {13, true}},     {"NumpadAdd", {107, false}},
        {"NumpadSubtract", {109, false}}, {"NumpadMultiply", {106, false}},
        {"NumpadDivide", {111, true}},   {"NumpadDecimal", {110, false}},
        {"Minus", {189, false}},         {"Equal", {187, false}},
        {"BracketLeft", {219, false}},   {"BracketRight", {221, false}},
        {"Backslash", {220, false}},     {"Semicolon", {186, false}},
        {"Quote", {222, false}},         {"Backquote", {192, false}},
        {"Comma", {188, false}},         {"Period", {190, false}},
        {"Slash", {191, false}},
    };
    for (const auto& [name, k] : named) t.emplace(name, k);

    // The generated names must outlive the table, which lives for the whole process.
    static std::string generated[70];
    int n = 0;
    auto add = [&](std::string name, int vk) {
        generated[n] = std::move(name);
        t.emplace(generated[n], key{static_cast<std::uint16_t>(vk), false});
        ++n;
    };
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, 65 + (c - 'A'));
    for (int digit = 0; digit <= 9; ++digit) {
        add("Digit" + std::to_string(digit), 48 + digit);
        add("Numpad" + std::to_string(digit), 96 + digit);
    }
    for (int f = 1; f <= 24; ++f) add("F" + std::to_string(f), 111 + f);
    return t;
}

// Built during static initialisation, before main, and only read afterwards.
const keyTable keyNames = buildKeyNames();

}  // namespace

std::optional<key> lookupKey(std::string_view name) {
    auto it = keyNames.find(name);
    if (it == keyNames.end()) return std::nullopt;
    return it->second;
}

std::size_t keyNameCount() { return keyNames.size(); }

}  // namespace tandrel
