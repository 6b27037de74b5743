// The command line: one boolean option, -enable-sas, in the usual spellings.
#pragma once

#include <string>
#include <vector>

namespace tandrel {

struct options {
    bool enableSAS = false;
    bool help = false;    // -h, -help: usage, exit 0
    std::string error;    // set for an unknown option or a bad value: complaint, usage, exit 2
};

options parseCommandLine(const std::vector<std::string>& args);
std::string usageText(const std::string& program);

}  // namespace tandrel
