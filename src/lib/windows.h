#pragma once
// The secondary windows (settings, tag editor) and moving the focus between the
// program's windows. No GTK: the windows are reached through AppHandle.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_api/app.h"

namespace md {

// Every UTF-8 byte other than A-Z, a-z, 0-9, '-', '.', '_' and '~' becomes "%XX"
// (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// The window table's rows for the two windows the program opens itself.
WindowSpec settings_window_spec();
WindowSpec tag_editor_window_spec(std::string_view track_path);

// Which label cycle_windows brings forward: the one after the first focused label in byte
// order (wrapping), the first when none is focused; nullopt with fewer than two windows.
// `focused` answers nullopt for a failed query, which counts as not focused.
struct LabelFocus {
  std::string label;
  std::optional<bool> focused;
};
std::optional<std::string> cycle_target(std::vector<LabelFocus> windows);

// Brings the next window forward (see cycle_target). Main thread.
void cycle_windows(AppHandle& app);

// Tag editor open: to the front and "change-track" with the path. Otherwise a new
// window. Answers the creation error's text on failure.
std::optional<std::string> open_tag_editor(AppHandle& app, const std::string& path);
// Settings open: to the front. Otherwise a new window.
std::optional<std::string> open_settings_window(AppHandle& app);

}  // namespace md
