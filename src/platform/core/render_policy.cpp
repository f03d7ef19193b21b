/*
 * Judges from two environment variables and the render nodes on disk whether the web views draw
 * through compositing and whether that work would land on the CPU. probe_render_environment reads
 * the system into a RenderEnvironment; the other functions decide from that struct and from the
 * variable value they are handed, without reading the environment themselves.
 */
#include "platform/core/render_policy.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace md::platform {

namespace {

// Mesa's reading of a boolean variable: these spellings are true, anything else is not.
bool mesa_true(std::string_view v) {
  std::string s(v);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s == "1" || s == "true" || s == "y" || s == "yes";
}

}  // namespace

bool draw_without_compositing(const RenderEnvironment& env) {
  // A true value outweighs a usable node. A value such as "0" does not force the GPU: the node
  // still decides.
  if (env.libgl_always_software && mesa_true(*env.libgl_always_software)) return true;
  return !env.usable_render_node;
}

bool views_composite(const char* disable_compositing_mode) {
  return disable_compositing_mode == nullptr || std::string_view(disable_compositing_mode) == "0";
}

bool composites_in_software(const char* disable_compositing_mode, const RenderEnvironment& env) {
  return views_composite(disable_compositing_mode) && draw_without_compositing(env);
}

RenderEnvironment probe_render_environment(const std::string& dri_dir) {
  RenderEnvironment env;
  if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE")) env.libgl_always_software = v;
  // A directory that cannot be opened leaves usable_render_node false, just like one without
  // nodes.
  if (DIR* d = ::opendir(dri_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name.substr(0, 7) != "renderD") continue;
      std::string path = dri_dir + "/" + std::string(name);
      // A node this process may not read and write does not count, and the search goes on to the
      // next.
      if (::access(path.c_str(), R_OK | W_OK) == 0) {
        env.usable_render_node = true;
        break;
      }
    }
    ::closedir(d);
  }
  return env;
}

}  // namespace md::platform
