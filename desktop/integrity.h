// Whether the helper's input can reach a window, judged from what the integrity-level calls
// answered (the Win32 binding makes them; the simulated desktop answers from a table).
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/desktop.h"

namespace tandrel {

inline constexpr std::uint32_t errorAccessDenied = 5;  // ERROR_ACCESS_DENIED

// True when the window's process runs at a higher integrity level than own, or refuses
// to be looked at (only a refusal counts: a process that has ended, or a call that failed
// for any other reason, is not a block). Never true without own, for the agent's own
// windows, or for a window that has gone.
bool ownerIsHigher(const ownerAnswers& a, std::optional<std::uint32_t> own);

// The same for a window of d (0: none). False on a desktop without integrity levels.
bool windowIsHigher(desktop& d, hwnd w);

}  // namespace tandrel
