#include "platform/plugins/gtk_windows.h"

#include <cmath>

namespace md::facilities {
namespace {

struct EventFree {
  void operator()(GdkEvent* e) const noexcept { gdk_event_free(e); }
};

// What the facilities keep per window, owned by the GtkWindow (freed with it).
struct WindowExtras {
  std::string label;
  platform::Shell* shell = nullptr;  // to reach this window's page by label
  std::optional<LogicalSize> min, max;
  std::unique_ptr<GdkEvent, EventFree> last_press;
  int last_width = -1, last_height = -1;  // last size announced, physical pixels
};

constexpr const char* kExtrasKey = "md-facilities-extras";

WindowExtras& extras(GtkWindow* w) {
  auto* e = static_cast<WindowExtras*>(g_object_get_data(G_OBJECT(w), kExtrasKey));
  if (e == nullptr) {
    e = new WindowExtras;
    g_object_set_data_full(G_OBJECT(w), kExtrasKey, e, [](gpointer p) { delete static_cast<WindowExtras*>(p); });
  }
  return *e;
}

int scale_of(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

int to_int(double v) { return static_cast<int>(std::lround(v)); }

void apply_hints(GtkWindow* w, const WindowExtras& x) {
  GdkGeometry g{};
  int flags = 0;
  if (x.min) {
    g.min_width = to_int(x.min->width);
    g.min_height = to_int(x.min->height);
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (x.max) {
    g.max_width = to_int(x.max->width);
    g.max_height = to_int(x.max->height);
    // A maximum below the minimum would make the toolkit refuse both; the minimum wins.
    if (x.min) {
      g.max_width = std::max(g.max_width, g.min_width);
      g.max_height = std::max(g.max_height, g.min_height);
    }
    flags |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(w, nullptr, flags ? &g : nullptr, static_cast<GdkWindowHints>(flags));
}

class GtkFacilityWindow : public FacilityWindow {
 public:
  explicit GtkFacilityWindow(std::shared_ptr<platform::ShellWindow> w) : w_(std::move(w)) {}

  std::string label() const override { return w_->label(); }

  PhysicalSize inner_size() override {
    GtkWindow* w = gtk();
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int s = scale_of(w);
    return {width * s, height * s};
  }
  double scale_factor() override { return scale_of(gtk()); }

  void set_size(LogicalSize size) override {
    GtkWindow* w = gtk();
    gtk_window_resize(w, std::max(1, to_int(size.width)), std::max(1, to_int(size.height)));
  }
  void set_min_size(std::optional<LogicalSize> size) override {
    GtkWindow* w = gtk();
    auto& x = extras(w);
    x.min = size;
    apply_hints(w, x);
  }
  void set_max_size(std::optional<LogicalSize> size) override {
    GtkWindow* w = gtk();
    auto& x = extras(w);
    x.max = size;
    apply_hints(w, x);
  }

  // Always-on-top, focus and the plain window requests are the shell's own (one state for
  // the page's calls and the context menu's).
  void set_always_on_top(bool on) override { check(w_->set_always_on_top(on)); }
  bool is_always_on_top() override { return answer(w_->is_always_on_top()); }

  void start_dragging() override {
    GtkWindow* w = gtk();
    auto& x = extras(w);
    // Only while the button that went down on the page is still held: a move started
    // without it would hold the pointer until some later click.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType mask{};
    if (gw && pointer) gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
    if (!x.last_press || !gw || !(mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))) {
      throw CommandFailure("Cannot start dragging: no mouse button is held on the window");
    }
    const GdkEventButton& b = x.last_press->button;
    gtk_window_begin_move_drag(w, static_cast<gint>(b.button), static_cast<gint>(b.x_root), static_cast<gint>(b.y_root),
                               b.time);
  }

  void minimize() override { check(w_->minimize()); }
  void close() override { check(w_->close()); }
  bool is_focused() override { return answer(w_->is_focused()); }

 private:
  static void check(bool done) {
    if (!done) throw CommandFailure("Window not found");
  }
  static bool answer(std::optional<bool> v) {
    if (!v) throw CommandFailure("Window not found");
    return *v;
  }
  GtkWindow* gtk() const {
    GtkWindow* w = w_->alive() ? w_->gtk_window() : nullptr;
    if (w == nullptr) throw CommandFailure("Window not found");
    return w;
  }
  std::shared_ptr<platform::ShellWindow> w_;
};

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  if (event->type == GDK_BUTTON_PRESS) {
    extras(GTK_WINDOW(window)).last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  }
  return FALSE;  // the page still gets the press
}

// A modal dialog or a menu of this program takes a grab that shadows the view. GTK then
// sends the view a leave at the pointer's position, still inside it, and the web view turns
// that into a move to the same spot; once the pointer goes on to the dialog, the view hears
// nothing more, so the element under the old position keeps its hover look after the
// dialog has closed. A leave just outside the view's corner tells the page that the
// pointer has gone. When the grab ends, GTK sends the view an enter at the pointer's real
// position when it is over the view, so the hover comes back only where it belongs.
// Only a grab held by another window counts: GTK's drags grab an invisible widget, not a
// window, and a page that starts one must keep hearing the pointer.
void on_grab_notify(GtkWidget* view, gboolean was_grabbed, gpointer) {
  if (was_grabbed || !gtk_widget_get_realized(view)) return;
  GtkWidget* grab = gtk_grab_get_current();
  GtkWidget* holder = grab != nullptr ? gtk_widget_get_toplevel(grab) : nullptr;
  if (holder == nullptr || !GTK_IS_WINDOW(holder) || holder == gtk_widget_get_toplevel(view)) return;
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (window == nullptr || pointer == nullptr) return;
  std::unique_ptr<GdkEvent, EventFree> leave(gdk_event_new(GDK_LEAVE_NOTIFY));
  GdkEventCrossing& c = leave->crossing;
  c.window = GDK_WINDOW(g_object_ref(window));  // the event's owner unrefs it
  c.send_event = TRUE;
  c.time = GDK_CURRENT_TIME;
  c.x = -1;
  c.y = -1;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  c.x_root = ox - 1;
  c.y_root = oy - 1;
  c.mode = GDK_CROSSING_NORMAL;
  c.detail = GDK_NOTIFY_ANCESTOR;
  gdk_event_set_device(leave.get(), pointer);
  gdk_event_set_source_device(leave.get(), pointer);
  gtk_widget_event(view, leave.get());
}

void emit_to(GtkWindow* w, std::string_view event, const nlohmann::ordered_json& payload) {
  auto& x = extras(w);
  if (x.shell == nullptr) return;
  if (auto sw = x.shell->shell_window(x.label); sw && sw->alive()) sw->emit_to_page(event, payload);
}

gboolean on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer) {
  emit_to(GTK_WINDOW(widget), kFocusChangedEvent, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer) {
  emit_to(GTK_WINDOW(widget), kFocusChangedEvent, false);
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  GtkWindow* w = GTK_WINDOW(widget);
  auto& x = extras(w);
  int s = scale_of(w);
  int width = event->width * s, height = event->height * s;
  if (width != x.last_width || height != x.last_height) {
    x.last_width = width;
    x.last_height = height;
    emit_to(w, kResizedEvent, nlohmann::ordered_json{{"width", width}, {"height", height}});
  }
  return FALSE;
}

}  // namespace

void attach_window_notices(platform::Shell& shell, platform::ShellWindow& window) {
  GtkWindow* w = window.gtk_window();
  if (w == nullptr) return;
  auto& x = extras(w);
  x.label = window.label();
  x.shell = &shell;
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), nullptr);
  if (WebKitWebView* view = window.web_view()) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(view, "grab-notify", G_CALLBACK(on_grab_notify), nullptr);
  }
}

std::shared_ptr<FacilityWindow> ShellFacilityHost::window(std::string_view label) {
  auto w = shell_.shell_window(label);
  if (!w || !w->alive() || w->gtk_window() == nullptr) return nullptr;
  return std::make_shared<GtkFacilityWindow>(std::move(w));
}

std::vector<std::string> ShellFacilityHost::labels() {
  std::vector<std::string> out;
  for (const auto& w : shell_.shell_windows())
    if (w && w->alive()) out.push_back(w->label());
  return out;
}

void ShellFacilityHost::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto w = shell_.shell_window(label); w && w->alive()) w->emit_to_page(event, payload);
}

}  // namespace md::facilities
