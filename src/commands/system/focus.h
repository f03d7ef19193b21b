#pragma once
// Bringing a window forward by label, and the show/hide toggle between the player and the
// application that was in front before. No X11 here: the foreground window is reached
// through ForegroundWindows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/state/audio_state.h"
#include "app_api/app.h"

namespace md::system {

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // The window in front (any application's), nullopt when there is none.
  virtual std::optional<std::uintptr_t> active() = 0;
  // Asks the desktop to bring that window in front; the outcome is not looked at.
  virtual void activate(std::uintptr_t window) = 0;
};

// "Window not found" when no window has exactly that label.
std::optional<std::string> focus_window(AppHandle& app, std::string_view label);

using ForegroundSlot = Locked<std::optional<std::uintptr_t>>;
void toggle_app_focus(AppHandle& app, ForegroundSlot& slot, ForegroundWindows& fg);

}  // namespace md::system
