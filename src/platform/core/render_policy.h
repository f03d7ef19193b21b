#pragma once
// How the web views draw. With a GPU, WebKit composites the page's layers on it. Without
// one (no GPU render node we may use, or Mesa told to render in software) compositing runs
// through a software OpenGL stack on the CPU: it costs far more memory and start-up time
// than WebKit's plain painting, and buys nothing. The views then draw without compositing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md::platform {

struct RenderEnvironment {
  std::optional<std::string> libgl_always_software;  // the LIBGL_ALWAYS_SOFTWARE variable
  bool usable_render_node = false;                   // a /dev/dri/renderD* we may open read-write
};

// Whether the views should draw without GPU compositing in this environment.
bool draw_without_compositing(const RenderEnvironment& env);

// Whether WebKit composites the views, by its variable WEBKIT_DISABLE_COMPOSITING_MODE (its
// value, or none when unset): any value but "0" turns compositing off.
bool views_composite(const char* disable_compositing_mode);

// Whether the views composite, by WEBKIT_DISABLE_COMPOSITING_MODE, in an environment where
// that runs on the CPU through a software OpenGL stack (the user asked for compositing on a
// machine without a GPU we may use): every frame is then put together whole on the CPU, and
// an effect the compositor applies anew in each frame, such as a backdrop blur, costs there.
bool composites_in_software(const char* disable_compositing_mode, const RenderEnvironment& env);

// The environment of this process: its variables and the render nodes under `dri_dir`.
RenderEnvironment probe_render_environment(const std::string& dri_dir = "/dev/dri");

}  // namespace md::platform
