#pragma once
// Window requests and window-local notices over GTK: sizes, limits, dragging, focus and
// resize notices; the plain requests (always-on-top, minimize, focus, close ...) go to the
// shell's own window. Main thread only.
#include <gtk/gtk.h>

#include "platform/plugins/facilities.h"
#include "platform/shell.h"

namespace md::facilities {

// Connects the per-window signals: the last button press (for dragging) and the
// "window:focus-changed" / "window:resized" notices.
void attach_window_notices(platform::Shell& shell, platform::ShellWindow& window);

// Windows by label over the shell, and delivery of events to one window's page.
class ShellFacilityHost : public FacilityHost {
 public:
  explicit ShellFacilityHost(platform::Shell& shell) : shell_(shell) {}
  std::shared_ptr<FacilityWindow> window(std::string_view label) override;
  std::vector<std::string> labels() override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  platform::Shell& shell_;
};

}  // namespace md::facilities
