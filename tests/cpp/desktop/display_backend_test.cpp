/*
 * Checks how a GDK backend is chosen from environment variables. "x11" is expected when the
 * session looks like Wayland, DISPLAY is set and GDK_BACKEND is unset or empty; the other cases
 * expect no preference.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/desktop/display_backend.h"

namespace md::desktop {
namespace {

TEST(DisplayBackend, X11UnderWaylandOnlyWhenTheUserChoseNone) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    std::optional<std::string> want;
  } cases[] = {
      {"Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "x11"},
      {"session type only", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, "x11"},
      {"an empty choice is none", {{"GDK_BACKEND", ""}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}, "x11"},
      {"the user's choice stays", {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}, std::nullopt},
      {"no XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
      {"X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Plays the part of getenv: null for an absent name, the text for a present one, so an empty
    // GDK_BACKEND stays distinct from an unset one. The pointers stay valid because c.env outlives
    // the call.
    auto got = preferred_gdk_backend([&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.want) << c.what;
  }
}

}  // namespace
}  // namespace md::desktop
