// The secure attention sequence and the policy mode.
#include "desktop/sas.h"

#include <cstdint>
#include <vector>

#include "desktop/launcher.h"
#include "desktop/utf.h"

namespace tandrel {
namespace {

constexpr std::uint32_t mbIconInformation = 0x40;
// A Linux desktop has no secure attention sequence an application could raise.
constexpr std::string_view noSasHere = "Ctrl+Alt+Del is not available on this desktop (Linux/X11).";
constexpr std::string_view noSasOnWayland =
    "Ctrl+Alt+Del is not available on this desktop (Linux/Wayland).";

}  // namespace

std::optional<error> sendSAS(desktop& d) {
    if (d.kind == desktopKind::x11) return error{std::string(noSasHere)};
    if (d.kind == desktopKind::wayland) return error{std::string(noSasOnWayland)};
    if (auto failure = d.sendSAS()) return error{"Failed to load sas.dll: " + *failure};
    return std::nullopt;
}

std::optional<error> enableSAS(desktop& d) {
    const std::vector<std::string> args = {
        "add", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
        "/v",  "SoftwareSASGeneration",
        "/t",  "REG_DWORD",
        "/d",  "3",
        "/f",
    };
    // By its full path: see systemProgram. Without the system folder nothing is run, and
    // the outcome is that of a reg that did not start.
    const auto reg = systemProgram(d, "reg.exe");
    if (!reg) return error{" (run as administrator)"};
    const runResult r = d.runCapture(*reg, args);
    if (!r.started) return error{" (run as administrator)"};
    if (r.exitCode != 0) return error{r.output + " (run as administrator)"};
    return std::nullopt;
}

void msgBox(desktop& d, std::string_view text) {
    const std::u16string units = utf8ToUtf16(text);
    const bool passable = units.find(u'\0') == std::u16string::npos;
    d.messageBox(passable ? &units : nullptr, u"Tandrel", mbIconInformation);
}

int policyMode(desktop& d) {
    if (auto e = enableSAS(d)) {
        msgBox(d, "Could not enable Ctrl+Alt+Del: " + e->text);
        return 1;
    }
    msgBox(d, "Done. Reboot to finish enabling Ctrl+Alt+Del.");
    return 0;
}

}  // namespace tandrel
