// The core's notion of "now": a steady clock, injected so tests drive time by hand.
#pragma once

#include <chrono>
#include <functional>

namespace tandrel {

using steady = std::chrono::steady_clock;
using timePoint = steady::time_point;
using namespace std::chrono_literals;

struct clock {
    std::function<timePoint()> now = [] { return steady::now(); };
};

// A clock that moves only when told to.
struct handClock {
    timePoint t = timePoint{} + 1000h;
    clock bind() {
        return clock{[this] { return t; }};
    }
    void advance(steady::duration d) { t += d; }
};

// The distant past, safe to compare against and to add durations to.
inline constexpr timePoint distantPast = timePoint{steady::duration::min() / 2};

}  // namespace tandrel
