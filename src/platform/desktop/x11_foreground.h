#pragma once
// The window in front over EWMH (_NET_ACTIVE_WINDOW), on a display connection of its own
// per call, so any thread may use it.
#include <cstdint>
#include <optional>

namespace md::desktop {

// The active window's id; nullopt when there is none, no window manager reports one, or
// the display cannot be opened.
std::optional<std::uintptr_t> x11_active_window();
// Asks the window manager to activate the window (a _NET_ACTIVE_WINDOW client message);
// false when the request could not be sent.
bool x11_activate_window(std::uintptr_t window);

}  // namespace md::desktop
