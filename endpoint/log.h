// Log lines on standard error, each prefixed with the local date and time.
#pragma once

#include <string_view>

namespace tandrel {

void logLine(std::string_view text);

}  // namespace tandrel
