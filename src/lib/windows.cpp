/*
 * Opens the settings and tag editor windows and moves the focus between windows. Both open
 * functions look their label up first and create a window only when none has it; when creation
 * fails they look again, so a window that appeared in between counts as success. They answer
 * nullopt for success and a text for failure. cycle_windows gathers labels and focus from the live
 * windows and leaves the choice to cycle_target, which works on plain values.
 */
#include "lib/windows.h"

#include <algorithm>

#include "lib/shell_routines.h"

namespace md {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned, so c >> 4 stays within 0 to 15 above 0x7F too: 0xC3 gives "%C3".
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

WindowSpec settings_window_spec() {
  WindowSpec s;
  s.label = "settings";
  s.url = "index.html?window=settings";
  s.title = "Settings";
  s.width = 760;
  s.height = 800;
  s.min_width = 670;
  s.min_height = 600;
  s.max_width = 1060;
  s.max_height = 1200;
  s.resizable = true;
  s.transparent = true;
  s.decorations = false;
  return s;
}

WindowSpec tag_editor_window_spec(std::string_view track_path) {
  WindowSpec s;
  s.label = "tag_editor";
  // Encoding keeps a '&', '#' or '%' in the path from being read as URL syntax: "/a&b" becomes
  // "%2Fa%26b".
  s.url = "index.html?window=tag_editor&path=" + percent_encode(track_path);
  s.title = "Tag Editor";
  s.width = 600;
  s.height = 700;
  s.min_width = 400;
  s.min_height = 500;
  s.resizable = true;
  s.transparent = true;
  s.decorations = false;
  return s;
}

std::optional<std::string> cycle_target(std::vector<LabelFocus> windows) {
  if (windows.size() < 2) return std::nullopt;
  std::sort(windows.begin(), windows.end(), [](const LabelFocus& a, const LabelFocus& b) { return a.label < b.label; });
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // The modulo wraps past the last label: with three windows and index 2 focused, (2 + 1) % 3
    // picks index 0.
    if (windows[i].focused.value_or(false)) return windows[(i + 1) % windows.size()].label;
  }
  return windows.front().label;
}

void cycle_windows(AppHandle& app) {
  auto all = app.windows();
  if (all.size() < 2) return;
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->label() < b->label(); });
  // Queried in sorted order, stopping at the first focused window.
  std::vector<LabelFocus> seen;
  for (auto& w : all) {
    seen.push_back({w->label(), w->is_focused()});
    if (seen.back().focused.value_or(false)) break;
  }
  // cycle_target needs every label to find the successor, so windows not queried are added as
  // unfocused; this cannot change the result, as the first focused one is already in the list.
  for (std::size_t i = seen.size(); i < all.size(); ++i) seen.push_back({all[i]->label(), false});
  auto target = cycle_target(std::move(seen));
  if (!target) return;
  for (auto& w : all) {
    if (w->label() == *target) {
      bring_window_to_front(*w);
      return;
    }
  }
}

std::optional<std::string> open_tag_editor(AppHandle& app, const std::string& path) {
  if (auto existing = app.window("tag_editor")) {
    bring_window_to_front(*existing);
    app.emit("change-track", nlohmann::ordered_json(path));
    return std::nullopt;
  }
  std::string error;
  auto created = app.create_window(tag_editor_window_spec(path), error);
  if (!created) {
    // Another request may have opened the editor in the meantime: retarget that one.
    if (auto raced = app.window("tag_editor")) {
      bring_window_to_front(*raced);
      app.emit("change-track", nlohmann::ordered_json(path));
      return std::nullopt;
    }
    // An empty error text is replaced, so a failure still carries a readable reason.
    return error.empty() ? std::string("the window could not be created") : error;
  }
  apply_window_style(*created);
  return std::nullopt;
}

std::optional<std::string> open_settings_window(AppHandle& app) {
  if (auto existing = app.window("settings")) {
    bring_window_to_front(*existing);
    return std::nullopt;
  }
  std::string error;
  auto created = app.create_window(settings_window_spec(), error);
  if (!created) {
    // Another request may have opened it in the meantime.
    if (auto raced = app.window("settings")) {
      bring_window_to_front(*raced);
      return std::nullopt;
    }
    return error.empty() ? std::string("the window could not be created") : error;
  }
  apply_window_style(*created);
  return std::nullopt;
}

}  // namespace md
