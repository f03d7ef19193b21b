/*
 * Turns GTK's drag signals on a web view into enter, over, leave and drop payloads for files
 * dragged from outside it. Motion and drop only request the URI list; on_data receives it and, by
 * the current phase, reports an enter or a drop. The handlers share one DropTarget per view, whose
 * phase and drag context tell them which drag a signal belongs to. A leave is held back until the
 * loop is idle, so that a drop or further motion can cancel it.
 */
#include "platform/plugins/gtk_drops.h"

#include <cmath>

#include "platform/plugins/facilities.h"

namespace md::facilities {
namespace {

constexpr const char* kKey = "md-facilities-drop-target";

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* ctx) {
  for (GList* l = gdk_drag_context_list_targets(ctx); l != nullptr; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  }
  return false;
}

// A drag that started in this program (a link or an image dragged inside the page) is the
// web view's own business.
bool is_file_drag(GtkWidget* view, GdkDragContext* ctx) {
  // The source widget is null for a drag from another program, so only drags begun on this very
  // view are turned away.
  return offers_files(ctx) && gtk_drag_get_source_widget(ctx) != view;
}

// Returning FALSE leaves the drag to the view's own handler. For file drags the emission is
// stopped, so the view does not act on them as well.
gboolean on_motion(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  if (!is_file_drag(view, ctx)) return FALSE;
  if (t->pending_leave_ != 0) {  // motion after a leave that has not gone out yet: still inside
    g_source_remove(t->pending_leave_);
    t->pending_leave_ = 0;
  }
  // A new drag has to fetch its paths before anything is reported. Motion while that request is
  // open sends no event, so "over" starts only after "enter". Phase and context are set before the
  // request because on_data checks both.
  if (t->phase_ == DropTarget::Phase::Idle || t->context_ != ctx) {
    t->phase_ = DropTarget::Phase::Entering;
    t->context_ = ctx;
    gtk_drag_get_data(view, ctx, uri_list_atom(), time);
  } else if (t->phase_ == DropTarget::Phase::Inside) {
    t->over(x, y);
  }
  // The status reply tells the source that a copy would be accepted here; it is repeated for each
  // motion, also while the paths are still awaited.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(view, "drag-motion");
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  if (t->context_ != ctx || t->phase_ == DropTarget::Phase::Idle) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // The toolkit sends a leave just before every drop; wait a turn of the loop to see
  // whether a drop follows.
  if (t->pending_leave_ == 0) {
    t->pending_leave_ = g_idle_add(
        +[](gpointer d) -> gboolean {
          // The source removes itself by its return value, so the id is cleared first; otherwise a
          // later handler would try to remove a source that is gone.
          auto* target = static_cast<DropTarget*>(d);
          target->pending_leave_ = 0;
          if (target->phase_ != DropTarget::Phase::Dropping) target->leave();
          return G_SOURCE_REMOVE;
        },
        t);
  }
}

gboolean on_drop(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  if (!is_file_drag(view, ctx)) return FALSE;
  // This is the leave sent just ahead of the drop; cancelling it keeps the page from seeing
  // "leave" before "drop".
  if (t->pending_leave_ != 0) {
    g_source_remove(t->pending_leave_);
    t->pending_leave_ = 0;
  }
  t->phase_ = DropTarget::Phase::Dropping;
  t->context_ = ctx;
  // Kept for on_data, which ignores the coordinates that come with the data.
  t->drop_x_ = x;
  t->drop_y_ = y;
  t->drop_time_ = time;
  gtk_drag_get_data(view, ctx, uri_list_atom(), time);
  g_signal_stop_emission_by_name(view, "drag-drop");
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
             gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  // Data for a drag that has already left or finished is ignored, since leave() and drop() clear
  // the context.
  if (t->context_ != ctx) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  gchar** uris = gtk_selection_data_get_uris(sel);
  std::vector<std::string> paths = paths_from_uri_list(uris);
  g_strfreev(uris);
  if (t->phase_ == DropTarget::Phase::Entering) {
    t->enter(std::move(paths));
  } else if (t->phase_ == DropTarget::Phase::Dropping) {
    double x = t->drop_x_, y = t->drop_y_;
    // Finished as not accepted by the view: the source keeps its files.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    t->drop(std::move(paths), x, y);
  }
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const char* const* uris) {
  std::vector<std::string> out;
  if (uris == nullptr) return out;
  for (const char* const* u = uris; *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  return out;
}

DropTarget::DropTarget(GtkWidget* view, Emit emit) : view_(view), emit_(std::move(emit)) {}

// Converts the widget's logical coordinates to physical pixels: with scale factor 2, (120, 45)
// becomes (240, 90).
std::pair<int, int> DropTarget::physical(double x, double y) const {
  int s = std::max(1, gtk_widget_get_scale_factor(view_));
  return {static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))};
}

void DropTarget::enter(std::vector<std::string> paths) {
  phase_ = Phase::Inside;
  paths_ = paths;
  emit_(drag_drop_payload("enter", &paths, std::nullopt));
}

void DropTarget::over(double x, double y) {
  phase_ = Phase::Inside;
  emit_(drag_drop_payload("over", nullptr, physical(x, y)));
}

// Resets the state before emitting, so the next motion counts as a fresh enter and asks for the
// paths again.
void DropTarget::leave() {
  phase_ = Phase::Idle;
  context_ = nullptr;
  paths_.clear();
  emit_(drag_drop_payload("leave", nullptr, std::nullopt));
}

void DropTarget::drop(std::vector<std::string> paths, double x, double y) {
  phase_ = Phase::Idle;
  context_ = nullptr;
  paths_.clear();
  emit_(drag_drop_payload("drop", &paths, physical(x, y)));
}

// Attaches at most one target to a view. A second call returns the existing one and ignores its
// emit argument, so events keep going to the first callback.
DropTarget* DropTarget::attach(WebKitWebView* view, Emit emit) {
  if (auto* existing = of(view)) return existing;
  auto* t = new DropTarget(GTK_WIDGET(view), std::move(emit));
  // The view owns the target. A leave still waiting in the loop must be removed before the delete,
  // or it would run on freed memory.
  g_object_set_data_full(G_OBJECT(view), kKey, t, [](gpointer p) {
    auto* target = static_cast<DropTarget*>(p);
    if (target->pending_leave_ != 0) g_source_remove(target->pending_leave_);
    delete target;
  });
  // The view already is a drag destination for the page's own drags; make sure it also
  // takes file lists, then see file drags before its own handlers do.
  GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view));
  // Only a view that has no target list is set up as a destination here, as doing so replaces
  // earlier settings. No default behaviour is requested, because the handlers send the status and
  // finish the drag themselves. The view holds its own reference to the list, hence the unref.
  if (targets == nullptr) {
    gtk_drag_dest_set(GTK_WIDGET(view), static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    targets = gtk_target_list_new(nullptr, 0);
    gtk_drag_dest_set_target_list(GTK_WIDGET(view), targets);
    gtk_target_list_unref(targets);
    targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view));
  }
  gtk_target_list_add_uri_targets(targets, 0);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), t);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), t);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), t);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), t);
  return t;
}

DropTarget* DropTarget::of(WebKitWebView* view) {
  return static_cast<DropTarget*>(g_object_get_data(G_OBJECT(view), kKey));
}

}  // namespace md::facilities
