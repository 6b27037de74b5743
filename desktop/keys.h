// Key names: the physical key codes a browser reports (KeyboardEvent.code) mapped to
// Windows virtual-key codes and the extended-key flag.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel {

struct key {
    std::uint16_t vk = 0;
    bool ext = false;
    friend auto operator<=>(const key&, const key&) = default;
};

// Exact, case-sensitive lookup in the 115-entry table built before main runs.
std::optional<key> lookupKey(std::string_view name);

// Number of entries in the table.
std::size_t keyNameCount();

}  // namespace tandrel
