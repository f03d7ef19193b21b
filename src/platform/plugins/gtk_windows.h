#pragma once
// Window requests and window-local notices over GTK: sizes, limits, always-on-top,
// dragging, focus and resize notices. Main thread only.
#include <gtk/gtk.h>

#include "platform/plugins/facilities.h"
#include "platform/shell.h"

namespace md::facilities {

// Always-on-top, kept on the GtkWindow itself so that every caller (the page's requests,
// the context menu) sees one state. GTK cannot read keep-above back: the window manager's
// report is used where it gives one, else the state last set.
void set_keep_above(GtkWindow* window, bool on);
bool keep_above(GtkWindow* window);

// Connects the per-window signals: the last button press (for dragging), the window
// manager's state reports, and the "window:focus-changed" / "window:resized" notices.
void attach_window_notices(platform::Shell& shell, platform::ShellWindow& window);

// Windows by label over the shell, and delivery of events to one window's page.
class ShellFacilityHost : public FacilityHost {
 public:
  explicit ShellFacilityHost(platform::Shell& shell) : shell_(shell) {}
  std::shared_ptr<FacilityWindow> window(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  platform::Shell& shell_;
};

}  // namespace md::facilities
