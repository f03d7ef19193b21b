#pragma once
// The GDK backend for a Wayland session: always-on-top, menus at the pointer, key grabs
// and moving the focus between our own windows need X11, so the program runs on XWayland
// where it is there. No display is opened here.
#include <functional>
#include <optional>
#include <string>

namespace md::desktop {

// "x11" when the user set no GDK_BACKEND (unset or empty), the session is Wayland
// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland") and an X server is reachable
// (DISPLAY set); nullopt otherwise. `env` reads one variable (nullptr when unset).
std::optional<std::string> preferred_gdk_backend(const std::function<const char*(const char*)>& env);

// Sets GDK_BACKEND from the process environment as above; before GTK starts.
void prefer_x11_under_wayland();

}  // namespace md::desktop
