// A whole gather as the agent runs it, for tests that call the desktop directly: the waits
// the agent spends on a timer are slept through here.
#pragma once

#include <chrono>
#include <thread>

#include "desktop/window_list.h"

namespace tandrel {

inline void gatherAll(desktop& d) {
    gathering g = gatherStart(d);
    while (const auto w = gatherStep(d, g, std::chrono::steady_clock::now())) std::this_thread::sleep_for(*w);
}

}  // namespace tandrel
