// What every harness checks after the code under test ran: the desktop holds nothing down
// that should be up, and every message to the page is well formed.
#pragma once

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/input.h"

namespace tandrel::fuzz {

[[noreturn]] inline void fault(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "FAULT: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The keys and mouse buttons left down on the desktop after a run of input records.
struct downSet {
    std::set<std::pair<std::uint32_t, bool>> keys;  // (vk, extended), or (unit, true) for Unicode
    std::set<std::uint32_t> buttons;                 // the down flag of each button

    void replay(const std::vector<inputBytes>& records) {
        for (const inputBytes& r : records) {
            if (recordType(r) == 1) {
                const keyInput k = keyFrom(r);
                const bool unicode = k.flags & keyFlag::unicode;
                const std::pair<std::uint32_t, bool> id =
                    unicode ? std::pair<std::uint32_t, bool>{k.scan, true}
                            : std::pair<std::uint32_t, bool>{k.vk, (k.flags & keyFlag::extended) != 0};
                if (k.flags & keyFlag::up) keys.erase(id);
                else keys.insert(id);
                continue;
            }
            const std::uint32_t f = mouseFrom(r).flags;
            static constexpr std::pair<std::uint32_t, std::uint32_t> pairs[] = {
                {mouseFlag::leftDown, mouseFlag::leftUp},
                {mouseFlag::rightDown, mouseFlag::rightUp},
                {mouseFlag::middleDown, mouseFlag::middleUp}};
            for (const auto& [down, up] : pairs) {
                if (f & down) buttons.insert(down);
                if (f & up) buttons.erase(down);
            }
        }
    }
    bool empty() const { return keys.empty() && buttons.empty(); }
};

// One message as the page receives it: compact JSON, valid UTF-8, one object with its
// keys in ascending byte order, "<", ">" and "&" escaped, one newline at the end.
inline void checkMessage(std::string_view text) {
    if (text.empty() || text.back() != '\n') fault("message without its newline:", text);
    const std::string_view body = text.substr(0, text.size() - 1);
    if (body.find_first_of("<>&\n") != std::string_view::npos) fault("unescaped character in", text);
    boost::json::error_code ec;
    const boost::json::value v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
    if (ec || !v.is_object()) fault("message is not one JSON object:", text);
    std::string_view prev;
    bool first = true;
    for (const auto& e : v.get_object()) {
        const std::string_view k(e.key().data(), e.key().size());
        if (!first && !(prev < k)) fault("keys out of order in", text);
        prev = k;
        first = false;
    }
    if (!v.get_object().contains("t")) fault("message without \"t\":", text);
}

}  // namespace tandrel::fuzz
