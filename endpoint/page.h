// The agent's own page: its embedded files and the answers of the two buttons' endpoints.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace tandrel {

// An answer as the connection writes it; body refers to embedded data or a constant.
struct reply {
    unsigned status = 200;
    std::string_view contentType;  // empty: no Content-Type header
    std::string_view body;
    std::string_view location;     // for redirects
    // The agent's own page: no other site may frame it, or a hidden frame could keep the
    // agent alive after its window closed, or trick the user into pressing its buttons.
    bool ownPage = false;
    // A body made for this request (the page with its serve-time values filled in); when
    // set, it is sent instead of body.
    std::optional<std::string> made{};

    std::string_view text() const { return made ? std::string_view(*made) : body; }
};

// The embedded file at a request path, as a static file server rooted at "web" answers it.
// The page itself ("/") is filled in with the ways of taking over that work here.
reply staticFile(std::string_view path, const takeOver& ways = {});

// The ways as the page reads them: "mouse pause", "mouse", "pause" or "".
std::string takeOverWords(const takeOver& ways);

}  // namespace tandrel
