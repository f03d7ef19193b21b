#pragma once
// What a chosen native menu item does: the item ids of the window, track and playlist
// menus become page events or requests on the window "main". No GTK.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_api/app.h"

namespace md {

// What one menu item id asks for.
struct MenuAction {
  enum class Kind {
    Nothing,       // malformed, unknown or "no_op"
    Emit,          // emit `event` without payload
    EmitIndex,     // emit `event` with `index` as a JSON integer
    Reveal,        // "track-action-reveal" with `index`, from a short-lived thread
    Close,         // close request to "main"
    Minimize,      // minimize "main"
    AlwaysOnTop,   // invert the always-on-top state of "main" and report it
  };
  Kind kind = Kind::Nothing;
  std::string event;
  std::uint64_t index = 0;

  bool operator==(const MenuAction&) const = default;
};

// An unsigned decimal below 2^64: at most one leading '+', then one or more ASCII digits
// and nothing else.
std::optional<std::uint64_t> parse_menu_index(std::string_view text);

// The first form the id has decides: "playlist:..." then "track:VERB:INDEX" then a word.
MenuAction parse_menu_id(std::string_view id);

// The application-wide menu handler; main thread. Failures of window requests and
// emits are dropped.
void handle_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view id);

// Body of the short-lived reveal thread.
void emit_track_reveal(std::shared_ptr<AppHandle> app, std::uint64_t index);

}  // namespace md
