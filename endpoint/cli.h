// The command line: the boolean options -enable-sas and -debug, in the usual spellings.
#pragma once

#include <string>
#include <vector>

namespace tandrel {

struct options {
    bool enableSAS = false;
    bool debug = false;   // logs how long the longest handler held the agent's thread
    bool help = false;    // -h, -help: usage, exit 0
    std::string error;    // set for an unknown option or a bad value: complaint, usage, exit 2
};

options parseCommandLine(const std::vector<std::string>& args);
std::string usageText(const std::string& program);

}  // namespace tandrel
