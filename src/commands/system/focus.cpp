/*
 * Raises windows by label and toggles between the player and another application's window, whose
 * handle ForegroundSlot carries from one toggle to the next.
 */
#include "commands/system/focus.h"

namespace md::system {

std::optional<std::string> focus_window(AppHandle& app, std::string_view label) {
  auto w = app.window(label);
  if (!w) return std::string("Window not found");
  bring_window_to_front(*w);
  return std::nullopt;
}

namespace {

nlohmann::ordered_json toast(std::string_view message) {
  nlohmann::ordered_json t;
  t["message"] = message;
  t["iconType"] = "shuffle";
  return t;
}

}  // namespace

void toggle_app_focus(AppHandle& app, ForegroundSlot& slot, ForegroundWindows& fg) {
  auto windows = app.windows();
  bool focused = false;
  for (auto& w : windows) {
    if (w->is_focused().value_or(false)) {
      focused = true;
      break;
    }
  }

  if (focused) {
    app.emit("show-toast", toast("Focus returned"));
    // The handle is taken out under the lock and activated after the lock is released; the reset
    // makes it good for one return only.
    std::optional<std::uintptr_t> remembered;
    {
      std::lock_guard l(slot.mu);
      remembered = slot.value;
      slot.value.reset();
    }
    if (remembered) fg.activate(*remembered);
    return;
  }

  app.emit("show-toast", toast("Melodrift Focused"));
  // Read before the main window comes forward, or the player itself would be found in front. A
  // window of the player's own is not stored.
  if (auto front = fg.active()) {
    bool own = false;
    for (auto& w : windows) {
      auto h = w->native_handle();
      if (h && *h == *front) {
        own = true;
        break;
      }
    }
    if (!own) slot.set(*front);
  }
  if (auto main = app.window("main")) bring_window_to_front(*main);
}

}  // namespace md::system
