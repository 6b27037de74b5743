// A route: the way this agent reaches a Wayland compositor's input, as one record of
// functions. The binding (binding.h) turns the desktop seam's SendInput records into these
// calls and never knows which route it drives; a route never sees a Windows record.
//
// Routes today: mutter's own remote-desktop interface (mutter_route.h) and the desktop
// portal (portal_route.h). To add one, write a function that probes for it and fills this record, and
// list it in the binding's choice of routes (system.cpp); see README.md beside this file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tandrel::wayland {

// The primary monitor as the route's stream covers it, in the stream's pixels.
struct monitorInfo {
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::string connector;  // "" when the route does not know it
};

// What a route tells the binding. Set by the binding before start.
struct routeEvents {
    // The session started: input can flow. Each start ends in exactly one of ready or
    // failed (or lost, once ready).
    std::function<void()> ready;
    // The session could not start, with the reason for a person ("" when stopped first).
    std::function<void(const std::string& why)> failed;
    // A live session ended without stop: the compositor closed it or went away, or the bus
    // did. The reason is for the log.
    std::function<void(const std::string& why)> lost;
    // The screen-cast stream of the primary monitor that carries the cursor as metadata:
    // its PipeWire node, and the descriptor of the PipeWire remote to reach it on (-1: the
    // PipeWire daemon of the user's runtime folder). Comes after ready, or not at all.
    std::function<void(std::uint32_t node, int fd)> stream;
    // The primary monitor changed (size or connector).
    std::function<void(const monitorInfo& m)> monitor;
    // (portal route) true once the step that may wait for a person has gone out (a portal
    // backend's consent dialog); false when it was answered or the start ended. The binding
    // keeps the helper's input meanwhile; the program tells the people. Unset: not told.
    std::function<void(bool waiting)> consent;
    // An input call was answered (or failed): the binding may send more.
    std::function<void()> answered;
};

struct route {
    // For the log line: "mutter", "portal".
    std::string name;
    routeEvents ev;

    // Session lifecycle. start asks for a session (nothing happens while one is starting
    // or live); stop ends it and its stream at once (no event follows).
    std::function<void()> start;
    std::function<void()> stop;

    // The primary monitor as last known; w == 0 when unknown.
    std::function<monitorInfo()> primary;
    // Input calls sent in this session and not yet answered.
    std::function<std::size_t()> inFlight;

    // Input, only while a session is live. Coordinates are pixels of the primary
    // monitor's stream; buttons and keys are evdev codes (linux/input-event-codes.h).
    std::function<void(double x, double y)> pointerTo;
    std::function<void(double dx, double dy)> pointerBy;
    std::function<void(std::int32_t button, bool down)> button;
    // Wheel clicks: axis 0 vertical (positive: down, toward the user), 1 horizontal
    // (positive: right).
    std::function<void(std::uint32_t axis, std::int32_t steps)> scroll;
    std::function<void(std::uint32_t key, bool down)> key;
    // A keysym; compositors type it only where the user's layout has it (keymap.h).
    std::function<void(std::uint32_t keysym, bool down)> keysym;

    // Ends everything of the route for good (the bus it uses is gone).
    std::function<void()> close;
};

}  // namespace tandrel::wayland
