#include "desktop/cmdline.h"

#include <cstddef>

namespace tandrel {

namespace {

// The splitter ends an unquoted word only at space and tab; newline and vertical tab are
// quoted too, because some parsers (and people reading logs) treat them as separators.
bool needsQuotes(std::string_view arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quoteArg(std::string_view arg) {
    if (!needsQuotes(arg)) {
        // Backslashes are literal unless a quote follows them, and none does here.
        return std::string(arg);
    }
    std::string out;
    out.reserve(arg.size() + 2);
    out.push_back('"');
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // 2n backslashes before a quote read back as n, and the odd one makes the quote
            // a literal instead of the end of the argument.
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes sit before the closing quote, so they are doubled as well.
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::optional<std::string> commandLine(std::string_view program,
                                       const std::vector<std::string>& args) {
    if (program.empty() || program.find_first_of(std::string_view("\"\0", 2)) !=
                               std::string_view::npos) {
        return std::nullopt;
    }
    // The program name is always quoted: inside quotes the first word ends only at the next
    // quote, so a path with spaces cannot be cut at "C:\Program".
    std::string out;
    out.push_back('"');
    out.append(program);
    out.push_back('"');
    for (const std::string& a : args) {
        if (a.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        out.push_back(' ');
        out.append(quoteArg(a));
    }
    return out;
}

}  // namespace tandrel
