/*
 * Chooses the GDK backend from environment variables, with the decision kept apart from the
 * process environment by a reader function passed in.
 */
#include "platform/desktop/display_backend.h"

#include <cstdlib>
#include <cstring>

namespace md::desktop {

std::optional<std::string> preferred_gdk_backend(const std::function<const char*(const char*)>& env) {
  auto set = [&](const char* name) {
    const char* v = env(name);
    return v != nullptr && *v != '\0';
  };
  if (set("GDK_BACKEND")) return std::nullopt;
  const char* session = env("XDG_SESSION_TYPE");
  bool wayland = set("WAYLAND_DISPLAY") || (session != nullptr && std::strcmp(session, "wayland") == 0);
  if (!wayland || !set("DISPLAY")) return std::nullopt;
  return "x11";
}

void prefer_x11_under_wayland() {
  // The overwrite flag matters: a GDK_BACKEND that is present but empty counts as unset, and
  // setenv would otherwise leave it empty.
  if (auto backend = preferred_gdk_backend([](const char* n) { return std::getenv(n); }))
    ::setenv("GDK_BACKEND", backend->c_str(), 1);
}

}  // namespace md::desktop
