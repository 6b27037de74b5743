#include "endpoint/cli.h"

#include <string_view>

namespace tandrel {

namespace {

// The boolean options, each in the usual spellings: -name, --name, -name=value.
struct flag {
    std::string_view name;
    std::string_view description;
    bool options::*value;
};
constexpr flag flags[] = {
    {"enable-sas", "allow Ctrl+Alt+Del from helper (run as admin, then reboot)", &options::enableSAS},
    {"debug", "log how long the longest task held the agent's thread", &options::debug},
};

const flag* findFlag(std::string_view name) {
    for (const flag& f : flags)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace

options parseCommandLine(const std::vector<std::string>& args) {
    options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Option parsing ends at the first non-option or at "--".
        if (a.size() < 2 || a[0] != '-') break;
        if (a == "--") break;
        a.remove_prefix(a[1] == '-' ? 2 : 1);
        if (a.empty() || a[0] == '-' || a[0] == '=') {
            o.error = "bad flag syntax: " + args[i];
            return o;
        }
        const std::size_t eq = a.find('=');
        const std::string_view name = a.substr(0, eq);
        if (name == "h" || name == "help") {
            o.help = true;
            return o;
        }
        const flag* f = findFlag(name);
        if (!f) {
            o.error = "flag provided but not defined: -" + std::string(name);
            return o;
        }
        if (eq == std::string_view::npos) {
            o.*f->value = true;
            continue;
        }
        const std::string_view value = a.substr(eq + 1);
        if (value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
            value == "True") {
            o.*f->value = true;
        } else if (value == "false" || value == "0" || value == "f" || value == "F" ||
                   value == "FALSE" || value == "False") {
            o.*f->value = false;
        } else {
            o.error = "invalid boolean value \"" + std::string(value) + "\" for -" +
                      std::string(name) + ": parse error";
            return o;
        }
    }
    return o;
}

std::string usageText(const std::string& program) {
    std::string text = "Usage of " + program + ":\n";
    for (const flag& f : flags)
        text += "  -" + std::string(f.name) + "\n    \t" + std::string(f.description) + "\n";
    return text;
}

}  // namespace tandrel
