/*
 * Builds the entry lists for the window, track and playlist context menus as plain values, with
 * ids that the menu handler receives when an entry is chosen.
 */
#include "commands/system/menus.h"

namespace md::system {

namespace {

MenuEntry item(std::string id, std::string label, bool enabled = true) {
  return {MenuEntry::Kind::Item, std::move(id), std::move(label), enabled, false, std::nullopt};
}
MenuEntry separator() { return {MenuEntry::Kind::Separator, "", "", true, false, std::nullopt}; }

}  // namespace

// The two Check entries show the state passed in; nothing is remembered between calls, so the
// caller must supply the current values.
std::vector<MenuEntry> window_menu(bool always_on_top, bool compact) {
  return {
      {MenuEntry::Kind::Check, "always_on_top", "Always on Top", true, always_on_top, "CmdOrCtrl+T"},
      {MenuEntry::Kind::Check, "compact_mode", "Compact Mode", true, compact, std::nullopt},
      {MenuEntry::Kind::Item, "settings", "Settings", true, false, "CmdOrCtrl+,"},
      separator(),
      item("minimize", "Minimize"),
      item("close", "Close"),
  };
}

std::vector<MenuEntry> track_menu(std::uint64_t index, std::string_view name) {
  // The header counts from one; the increment wraps instead of failing.
  std::string header = std::to_string(index + 1) + " " + std::string(name);
  // The ids keep the zero-based index while the header shows it plus one: index 4 named "Intro"
  // gives "5 Intro" and "track:play:4".
  std::string n = std::to_string(index);
  return {
      item("no_op", std::move(header), false),
      separator(),
      item("track:play:" + n, "Play"),
      item("track:play_next:" + n, "Play Next"),
      separator(),
      item("track:reveal:" + n, "Show in File Manager"),
      item("track:edit:" + n, "Edit Tags..."),
      separator(),
      item("track:remove:" + n, "Remove from Playlist"),
  };
}

std::vector<MenuEntry> playlist_menu() {
  return {
      item("playlist:add", "Add Tracks..."),
      item("playlist:load", "Load Playlist File..."),
      separator(),
      item("playlist:clear", "Clear Playlist"),
  };
}

}  // namespace md::system
