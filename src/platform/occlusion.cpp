#include "platform/occlusion.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <cairo.h>

#include <memory>
#include <string>

namespace md::platform {
namespace {

struct XFreeDeleter {
  void operator()(Window* p) const {
    if (p) XFree(p);
  }
};
using XWindowList = std::unique_ptr<Window[], XFreeDeleter>;

struct RegionDeleter {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using Region = std::unique_ptr<cairo_region_t, RegionDeleter>;

struct Follower {
  GtkWindow* window;  // the view's toplevel; the follower goes when it is destroyed
  GtkWidget* view;    // cleared when the view goes first
  GdkWindow* root = nullptr;
  guint pending = 0;  // the idle check, when one is scheduled
  bool hidden = false;
  bool had_focus = false;
};

bool compositing_manager_runs(Display* dpy, int screen) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

// Whether mapped windows stacked above the window's top-level ancestor (its frame where a
// window manager gives it one) cover every pixel of it.
bool covered_on_display(GdkWindow* gdk_window) {
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk_window);
  const int screen = gdk_x11_screen_get_screen_number(gdk_window_get_screen(gdk_window));
  if (compositing_manager_runs(dpy, screen)) return false;

  Window top = GDK_WINDOW_XID(gdk_window), root = None, parent = None, *raw = nullptr;
  unsigned count = 0;
  for (;;) {
    if (!XQueryTree(dpy, top, &root, &parent, &raw, &count)) return false;
    XWindowList ignored(raw);
    if (parent == root || parent == None) break;
    top = parent;
  }
  if (!XQueryTree(dpy, root, &root, &parent, &raw, &count)) return false;
  XWindowList stack(raw);  // bottom to top
  unsigned at = 0;
  while (at < count && stack[at] != top) ++at;
  if (at == count) return false;

  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, top, &a) || a.map_state != IsViewable) return false;
  cairo_rectangle_int_t own{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
  Region left(cairo_region_create_rectangle(&own));
  for (unsigned i = at + 1; i < count && !cairo_region_is_empty(left.get()); ++i) {
    if (!XGetWindowAttributes(dpy, stack[i], &a)) continue;  // gone meanwhile
    if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
    cairo_rectangle_int_t r{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    cairo_region_subtract_rectangle(left.get(), &r);
  }
  return cairo_region_is_empty(left.get());
}

void apply(Follower& f, bool covered) {
  if (!f.view || covered == f.hidden) return;
  f.hidden = covered;
  if (covered) {
    // Taking the view off the screen takes the window's focus from it: remember it.
    f.had_focus = gtk_widget_is_focus(f.view);
    gtk_widget_set_child_visible(f.view, FALSE);
  } else {
    gtk_widget_set_child_visible(f.view, TRUE);
    if (f.had_focus && gtk_window_get_focus(f.window) == nullptr) gtk_widget_grab_focus(f.view);
    f.had_focus = false;
  }
}

gboolean check(gpointer data) {
  auto& f = *static_cast<Follower*>(data);
  f.pending = 0;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f.window));
  bool covered = false;
  if (w && GDK_IS_X11_WINDOW(w) && gtk_widget_get_mapped(GTK_WIDGET(f.window))) {
    GdkDisplay* display = gdk_window_get_display(w);
    gdk_x11_display_error_trap_push(display);
    covered = covered_on_display(w);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  apply(f, covered);
  return G_SOURCE_REMOVE;
}

void schedule(Follower& f) {
  // A window being dragged sends many events: one look per turn of the main loop.
  if (f.pending == 0) f.pending = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, check, &f, nullptr);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  switch (static_cast<XEvent*>(xevent)->type) {
    case MapNotify:
    case UnmapNotify:
    case ConfigureNotify:
    case CirculateNotify:
    case DestroyNotify:
    case ReparentNotify:
      schedule(*static_cast<Follower*>(data));
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

void on_window_mapped(GtkWidget*, gpointer data) { schedule(*static_cast<Follower*>(data)); }

// The window is being destroyed: still whole, while the view it held may be finalized only
// later (whoever else holds it lets it go), when the window can no longer be touched.
void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* f = static_cast<Follower*>(data);
  if (f->pending) g_source_remove(f->pending);
  if (f->root) gdk_window_remove_filter(f->root, on_root_event, f);
  g_signal_handlers_disconnect_by_data(f->window, f);
  if (f->view) g_object_remove_weak_pointer(G_OBJECT(f->view), reinterpret_cast<gpointer*>(&f->view));
  delete f;
}

}  // namespace

void hide_view_while_covered(GtkWindow* window, GtkWidget* view) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return;
  auto* f = new Follower{window, view};
  f->root = gdk_screen_get_root_window(screen);
  // Top-level windows appearing, going, moving and restacking are reported on the root.
  gdk_window_set_events(f->root, GdkEventMask(gdk_window_get_events(f->root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(f->root, on_root_event, f);
  g_signal_connect(window, "map", G_CALLBACK(on_window_mapped), f);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), f);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&f->view));
}

}  // namespace md::platform
