/*
 * Decides whether a page's command may run, from fixed tables of command keys, window labels and
 * URL patterns. check_call is the gate: it tests the calling document first, then the window
 * label, then the command key, and for the URL opener also the address in the arguments. The first
 * failed test supplies the refusal text, and nullopt means the call may go ahead. PermissionTable
 * has no data members and only reads the constant arrays here, while glob_match does the pattern
 * work for the opener.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>

namespace md::config {
namespace {

// Every framework-level command the page may call, in byte order. The same grant holds
// for each: windows "main", "settings" and "tag_editor", the program's own documents.
constexpr std::array<std::string_view, 129> kAllowedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|scope-app-index",
    "plugin:fs|scope-app-recursive",
    "plugin:global-shortcut|is_registered",
    "plugin:global-shortcut|register",
    "plugin:global-shortcut|unregister",
    "plugin:global-shortcut|unregister_all",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:os|arch",
    "plugin:os|exe_extension",
    "plugin:os|family",
    "plugin:os|locale",
    "plugin:os|os_type",
    "plugin:os|platform",
    "plugin:os|version",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:sql|close",
    "plugin:sql|load",
    "plugin:sql|select",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|set_always_on_top",
    "plugin:window|set_max_size",
    "plugin:window|set_min_size",
    "plugin:window|set_resizable",
    "plugin:window|set_size",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|unmaximize",
};

// Searched linearly, so the order is free, unlike that of kAllowedKeys.
constexpr std::array<std::string_view, 3> kWindowLabels = {"main", "settings", "tag_editor"};

// Mail, telephone and web links, and the store review page of the Support pane.
constexpr std::array<std::string_view, 5> kOpenerScope = {
    "mailto:*", "tel:*", "http://*", "https://*",
    kStoreReviewUrl,
};

constexpr std::string_view kPluginPrefix = "plugin:";
// Must also stand in kAllowedKeys, because check_call tests the key there before it looks at the
// address.
constexpr std::string_view kOpenUrlKey = "plugin:opener|open_url";

}  // namespace

// The spans point into constant arrays that live as long as the program, so callers may keep them.
std::span<const std::string_view> PermissionTable::allowed_keys() const { return kAllowedKeys; }
std::span<const std::string_view> PermissionTable::window_labels() const { return kWindowLabels; }
std::span<const std::string_view> PermissionTable::opener_scope() const { return kOpenerScope; }

bool PermissionTable::key_allowed(std::string_view key) const {
  // A binary search: a key inserted out of byte order can be missed, and can hide its neighbours
  // too.
  return std::binary_search(kAllowedKeys.begin(), kAllowedKeys.end(), key);
}

bool PermissionTable::window_allowed(std::string_view label) const {
  return std::find(kWindowLabels.begin(), kWindowLabels.end(), label) != kWindowLabels.end();
}

// One matching pattern is enough. Matching is case-sensitive over the whole address, so "tel:123"
// passes through "tel:*", while "TEL:123" or a "file:" address matches nothing.
bool PermissionTable::url_in_opener_scope(std::string_view url) const {
  return std::any_of(kOpenerScope.begin(), kOpenerScope.end(),
                     [&](std::string_view p) { return glob_match(p, url); });
}

const PermissionTable& permission_table() {
  // Built on the first call, once even if several threads arrive together, and alive until the
  // program ends. That is why AppContext can hold a plain pointer to it.
  static const PermissionTable table;
  return table;
}

bool is_app_document(std::string_view uri) {
  // "melodrift://app" followed by a path, a query or nothing; "melodrift://application/"
  // or "melodrift://app.evil/" are other hosts.
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  // The prefix test above guarantees that the text is at least as long as the origin, so this
  // substr cannot throw.
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// star remembers the last '*' seen and mark the text position up to which it has swallowed
// characters. For "a*bc" against "abbc", the star first takes nothing, 'b' matches and 'c' fails
// on the second 'b'. The star then takes one character, "bc" matches the rest and the answer is
// true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where the
    // text holds a '*' as well. There is no escape for it.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries what follows it. Earlier stars
      // need no retry, since their shortest match leaves the most text for the later ones.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the pattern must be too, apart from trailing stars: "tel:*" matches
  // "tel:" but "tel:1" does not.
  return p == pattern.size();
}

std::optional<std::string> check_call(const PermissionTable& table, std::string_view key,
                                      std::string_view document_uri, std::string_view label,
                                      const nlohmann::json& args) {
  // Comes before the prefix test below, so the program's own commands are also refused to foreign
  // documents.
  if (!is_app_document(document_uri))
    return "Command " + std::string(key) + " not allowed: the calling page is not one of the program's own";
  if (!table.window_allowed(label))
    return "Command " + std::string(key) + " not allowed on window " + std::string(label);
  // Commands without the prefix are finished here and never reach the key table.
  if (key.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  if (!table.key_allowed(key)) return "Command " + std::string(key) + " not allowed";
  if (key == kOpenUrlKey) {
    const nlohmann::json* url = nullptr;
    // Arguments that are no object, a missing "url" and a "url" that is not a string all leave the
    // pointer null and get the same refusal.
    if (args.is_object()) {
      auto it = args.find("url");
      if (it != args.end() && it->is_string()) url = &*it;
    }
    if (url == nullptr) return std::string("Not allowed to open url: no url given");
    // Refers to the string inside args without copying it. get_ref throws on another type, which
    // the is_string test above rules out.
    const std::string& u = url->get_ref<const std::string&>();
    if (!table.url_in_opener_scope(u)) return "Not allowed to open url " + u;
  }
  return std::nullopt;
}

}  // namespace md::config
