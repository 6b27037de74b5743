// The status page's files, built into the executable (no file is read at run time).
#pragma once

#include <string_view>
#include <vector>

namespace tandrel {

struct webFile {
    std::string_view path;  // "web/index.html", "web/app.css", "web/logo.svg"
    std::string_view data;
};

const std::vector<webFile>& webFiles();

}  // namespace tandrel
