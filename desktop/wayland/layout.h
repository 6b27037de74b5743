// The user's keyboard layout, as the compositor gives it to every Wayland client (the
// wl_keyboard keymap). GNOME and KDE type an injected keysym only when that layout has a key
// for it, and drop the rest while answering OK; the agent looks here first, so that it can
// tell the helper what could not be typed instead of losing it silently.
//
// The connection is also a plain sign of life: when the compositor ends, it breaks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tandrel::wayland {

struct layout;

// Connects to the compositor of WAYLAND_DISPLAY and, when wait is above zero, waits at most
// that long for the keyboard's keymap (at start, before the agent serves); without waiting
// the keymap arrives once the connection is attached. Nothing, with the reason in why, when
// there is no compositor to reach.
std::shared_ptr<layout> openLayout(std::string& why,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// From now on keymap changes, and the compositor's end, arrive on ex.
void attachLayout(const std::shared_ptr<layout>& l, const boost::asio::any_io_executor& ex,
                  std::function<void(const std::string& why)> gone);

// True when a key of the layout's current group gives this keysym, at any level (the
// compositor adds Shift or AltGr itself). True also when no keymap is known: then nothing
// can be said either way.
bool canType(const layout& l, std::uint32_t keysym);

// The keysym that types code point cp (control characters as their keys: BackSpace, Tab,
// Return, Escape, Delete).
std::uint32_t keysymOfChar(char32_t cp);

}  // namespace tandrel::wayland
