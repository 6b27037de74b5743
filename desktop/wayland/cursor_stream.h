// The local user's pointer on a Wayland desktop: the compositor tells no ordinary program
// where the pointer is, but a screen-cast stream of the primary monitor carries it as
// metadata (SPA_META_Cursor), pushed on every motion. This reads that stream through
// libpipewire on a pw_loop whose descriptor the agent's io_context watches; the frames
// themselves are never mapped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace tandrel::wayland {

struct cursorEvents {
    // The pointer moved: stream-local pixels, or nothing when it left the monitor.
    std::function<void(std::optional<point> at)> moved;
    // The stream's frame size, once it is agreed.
    std::function<void(std::int32_t w, std::int32_t h)> sized;
    // The stream or PipeWire went away; no more events follow.
    std::function<void(const std::string& why)> gone;
};

struct cursorStream;

// Connects to PipeWire (the daemon of XDG_RUNTIME_DIR, or the remote behind fd when fd is
// not -1; the stream takes the fd) and to the node. Nothing, with the reason in why, when
// PipeWire cannot be reached.
std::shared_ptr<cursorStream> openCursorStream(const boost::asio::any_io_executor& ex,
                                               std::uint32_t node, int fd, cursorEvents events,
                                               std::string& why);

// Disconnects; no event follows. Also done when the last reference goes.
void closeCursorStream(cursorStream& s);

}  // namespace tandrel::wayland
