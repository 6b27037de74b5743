#include "desktop/integrity.h"

namespace tandrel {

bool ownerIsHigher(const ownerAnswers& a, std::optional<std::uint32_t> own) {
    // Without our own level there is nothing to compare with: never claim a block then.
    if (!own || a.pid == 0 || a.ownProcess) return false;
    // Windows refuses a process of a higher level (or another user's) to us, and its
    // windows refuse our input alike. Any other failure (87: the process has just ended)
    // says nothing about its level.
    if (a.openError != 0) return a.openError == errorAccessDenied;
    if (a.tokenError != 0) return a.tokenError == errorAccessDenied;
    return a.level && *a.level > *own;
}

bool windowIsHigher(desktop& d, hwnd w) {
    if (w == 0 || !d.windowOwner || !d.ownIntegrityLevel) return false;
    return ownerIsHigher(d.windowOwner(w), d.ownIntegrityLevel());
}

}  // namespace tandrel
