/*
 * Turns a menu item id into a MenuAction by parsing text alone, then carries that action out on
 * the application. parse_menu_id decides without touching the app, and handle_menu_event switches
 * on the kind it gets back to emit an event or make a request of the window "main". An id that
 * fits no form gives the default action, which does nothing.
 */
#include "lib/menu_events.h"

#include <system_error>
#include <thread>
#include <vector>

namespace md {

std::optional<std::uint64_t> parse_menu_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = std::uint64_t(c - '0');
    // Tested before multiplying, so the next step cannot wrap: at 1844674407370955161 a digit of 5
    // passes and gives 2^64 - 1, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// Empty pieces are kept: "track::5" gives three parts and "track:play:5:" four. The parts are
// views into the id's text, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view id) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = id.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(id.substr(start));
      return parts;
    }
    parts.push_back(id.substr(start, colon - start));
    start = colon + 1;
  }
}

MenuAction emit(std::string event) { return {MenuAction::Kind::Emit, std::move(event), 0}; }

}  // namespace

MenuAction parse_menu_id(std::string_view id) {
  using K = MenuAction::Kind;
  constexpr std::string_view kPlaylist = "playlist:";
  constexpr std::string_view kTrack = "track:";

  // The prefix has 9 characters, so a size above 8 means it can fit; a bare "playlist:" gets in
  // and yields nothing.
  if (id.size() > 8 && id.substr(0, kPlaylist.size()) == kPlaylist) {
    std::string_view rest = id.substr(kPlaylist.size());
    if (rest == "add") return emit("playlist-action-add");
    if (rest == "load") return emit("playlist-action-load");
    if (rest == "clear") return emit("playlist-action-clear");
    return {};
  }

  if (id.size() >= kTrack.size() && id.substr(0, kTrack.size()) == kTrack) {
    auto parts = split_colons(id);
    // An extra or missing colon voids the whole id, so "track:play" does nothing while
    // "track:play:+7" plays index 7.
    if (parts.size() != 3) return {};
    auto index = parse_menu_index(parts[2]);
    if (!index) return {};
    std::string_view verb = parts[1];
    if (verb == "play") return {K::EmitIndex, "track-action-play", *index};
    if (verb == "play_next") return {K::EmitIndex, "track-action-play-next", *index};
    if (verb == "edit") return {K::EmitIndex, "track-action-edit", *index};
    if (verb == "remove") return {K::EmitIndex, "track-action-remove", *index};
    if (verb == "reveal") return {K::Reveal, "track-action-reveal", *index};
    return {};
  }

  if (id == "close") return {K::Close, "", 0};
  if (id == "minimize") return {K::Minimize, "", 0};
  if (id == "settings") return emit("menu-settings");
  if (id == "compact_mode") return emit("menu-compact-mode");
  if (id == "always_on_top") return {K::AlwaysOnTop, "menu-always-on-top", 0};
  return {};
}

void emit_track_reveal(std::shared_ptr<AppHandle> app, std::uint64_t index) {
  app->emit("track-action-reveal", nlohmann::ordered_json(index));
  app.reset();
}

void handle_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view id) {
  using K = MenuAction::Kind;
  MenuAction action = parse_menu_id(id);
  switch (action.kind) {
    case K::Nothing:
      return;
    case K::Emit:
      app->emit(action.event);
      return;
    case K::EmitIndex:
      app->emit(action.event, nlohmann::ordered_json(action.index));
      return;
    case K::Reveal:
      try {
        // The thread gets its own copies of app and index, so it does not depend on this call's
        // locals after it is detached.
        std::thread(emit_track_reveal, app, action.index).detach();
      } catch (const std::system_error&) {
        // No thread could be started: the event is lost, the handler carries on.
      }
      return;
    case K::Close:
      if (auto main = app->window("main")) main->close();
      return;
    case K::Minimize:
      if (auto main = app->window("main")) main->minimize();
      return;
    case K::AlwaysOnTop: {
      auto main = app->window("main");
      if (!main) return;
      std::optional<bool> on_top = main->is_always_on_top();
      // An unknown state counts as off, so the window is then asked to go on top. The event
      // carries the requested value, not one read back.
      bool next = on_top ? !*on_top : true;
      main->set_always_on_top(next);
      app->emit(action.event, nlohmann::ordered_json(next));
      return;
    }
  }
}

}  // namespace md
