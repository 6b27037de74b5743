// The agent's own page: its embedded files and the answers of the two buttons' endpoints.
#pragma once

#include <string>
#include <string_view>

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
};

// The embedded file at a request path, as a static file server rooted at "web" answers it.
reply staticFile(std::string_view path);

}  // namespace tandrel
