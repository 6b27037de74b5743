// One decoded control message from the service page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct msg {
    std::string T;
    double X = 0;
    double Y = 0;
    std::int64_t B = 0;
    std::int64_t DX = 0;
    std::int64_t DY = 0;
    bool Down = false;
    std::string Code;
    std::vector<std::string> Keys;
    std::uint64_t H = 0;
    std::string S;
};

// More keys than any hand holds; a longer combo is a message meant to hold the agent up
// (each press costs a round of the desktop's calls), so it is refused whole.
inline constexpr std::size_t comboLimit = 32;

// Decodes one message: a JSON object (keys matched without regard to ASCII case, the last
// of repeated keys winning, unknown keys ignored, null leaving a field at zero) or a bare
// null. Anything else, a wrong type, a fraction or exponent in an integer field, or an
// integer out of its field's range gives nothing. Of "keys", more than comboLimit + 1
// elements are only counted: a longer combo is refused in any case.
std::optional<msg> decodeMsg(std::string_view text);

}  // namespace tandrel
