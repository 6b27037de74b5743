// Building a Windows command line from separate arguments. CreateProcessW takes one string
// and the child splits it again (CommandLineToArgvW and the C runtime follow the same
// rules), so every argument is quoted such that it comes back whole: never split in two,
// never merged with its neighbour, never lost when empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// One argument after the program name, quoted only when it has to be. Works on UTF-8: the
// bytes that matter (space, tab, quote, backslash) never occur inside a multi-byte sequence.
std::string quoteArg(std::string_view arg);

// The quoted program name, then each quoted argument, separated by single spaces. Nothing
// when the arguments cannot be passed as they are: a NUL anywhere, or a program name that is
// empty or holds a double quote (the first word is split by simpler rules without escapes,
// and no Windows file name contains a quote).
std::optional<std::string> commandLine(std::string_view program,
                                       const std::vector<std::string>& args);

}  // namespace tandrel
