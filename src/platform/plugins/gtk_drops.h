#pragma once
// File drops on a window's web view, announced to that window's page as "window:drag-drop"
// (enter with the paths, over with the position, leave, drop with the paths and the
// position; positions in physical pixels). A file drop never reaches the web view itself,
// so it never navigates to a dropped file. Drags that start inside the page are left to it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace md::facilities {

class DropTarget {
 public:
  using Emit = std::function<void(const nlohmann::ordered_json& payload)>;
  DropTarget(GtkWidget* view, Emit emit);

  // The notices themselves; the GTK drag signals call these, and so may a test.
  // Positions are in the view's logical coordinates; they go out in physical pixels.
  void enter(std::vector<std::string> paths);
  void over(double x, double y);
  void leave();
  void drop(std::vector<std::string> paths, double x, double y);

  // Attaches a target to the view (owned by the view; freed with it).
  static DropTarget* attach(WebKitWebView* view, Emit emit);
  static DropTarget* of(WebKitWebView* view);

  // Signal plumbing (public for the C callbacks).
  enum class Phase { Idle, Entering, Inside, Dropping };
  GtkWidget* view_;
  Emit emit_;
  Phase phase_ = Phase::Idle;
  GdkDragContext* context_ = nullptr;  // the drag being tracked (not owned)
  std::vector<std::string> paths_;
  double drop_x_ = 0, drop_y_ = 0;
  guint drop_time_ = 0;
  guint pending_leave_ = 0;  // idle source that announces a leave unless a drop follows

 private:
  std::pair<int, int> physical(double x, double y) const;
};

// "file:" addresses of a text/uri-list to local paths; other addresses are left out.
std::vector<std::string> paths_from_uri_list(const char* const* uris);

}  // namespace md::facilities
