// One window with its web view: building it, its GTK and WebKit signals, and the requests
// other threads make of it.
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/frame_probe.h"
#include "platform/core/page_messages.h"
#include "platform/core/page_script.h"
#include "platform/core/render_policy.h"
#include "platform/gtk_shell_impl.h"
#include "platform/navigation_policy.h"
#include "platform/occlusion.h"

namespace md::platform {

// Window states in which nothing of a window shows.
constexpr auto kOutOfSightStates = GdkWindowState(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN);

void GtkWindowImpl::emit_to_page_json(std::string_view event, std::string payload_json) {
  shell_.enqueue(label_, std::string(event), std::move(payload_json));
}

bool GtkWindowImpl::request(const std::function<void()>& fn) {
  bool done = false;
  bool ran = shell_.run_on_main([&] {
    if (!alive_ || !window_) return;
    fn();
    done = true;
  });
  return ran && done;
}

template <typename T>
std::optional<T> GtkWindowImpl::query(const std::function<T()>& fn) {
  std::optional<T> out;
  shell_.run_on_main([&] {
    if (alive_ && window_) out = fn();
  });
  return out;
}

std::optional<bool> GtkWindowImpl::is_focused() {
  return query<bool>([this] { return gtk_window_is_active(window_) != FALSE; });
}

std::optional<bool> GtkWindowImpl::is_always_on_top() {
  // GTK 3 has no getter: the state we set, corrected by the window manager's reports.
  return query<bool>([this] { return keep_above_.load(); });
}

bool GtkWindowImpl::set_always_on_top(bool on) {
  return request([&] {
    gtk_window_set_keep_above(window_, on);
    keep_above_ = on;
  });
}

bool GtkWindowImpl::minimize() { return request([this] { gtk_window_iconify(window_); }); }
bool GtkWindowImpl::unminimize() { return request([this] { gtk_window_deiconify(window_); }); }
bool GtkWindowImpl::show() { return request([this] { gtk_widget_show(GTK_WIDGET(window_)); }); }
bool GtkWindowImpl::set_focus() {
  return request([this] { gtk_window_present_with_time(window_, GDK_CURRENT_TIME); });
}
bool GtkWindowImpl::close() { return request([this] { gtk_window_close(window_); }); }

std::optional<std::uintptr_t> GtkWindowImpl::native_handle() {
  std::optional<std::uintptr_t> out;
  shell_.run_on_main([&] {
    if (!alive_ || !window_) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw && GDK_IS_X11_WINDOW(gw)) out = static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gw));
  });
  return out;
}

void GtkWindowImpl::build(const WindowSpec& spec, GdkPixbuf* icon) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(win);
  // Every other window is a group of its own: a dialog modal to it (the settings window's
  // confirmation, the tag editor's file chooser) holds input and close requests back from it
  // alone, not from the main window too. The main window stays in the toolkit's default
  // group, with its own dialogs.
  if (spec.label != "main") {
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, window_);
    g_object_unref(group);  // the window keeps it
  }
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_decorated(window_, spec.decorations);
  if (icon) gtk_window_set_icon(window_, icon);

  GdkGeometry g{};
  int hints = 0;
  if (spec.min_width || spec.min_height) {
    g.min_width = spec.min_width.value_or(0);
    g.min_height = spec.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_width || spec.max_height) {
    // X11 sizes are 16-bit; "no limit" is the largest size the protocol can carry.
    g.max_width = spec.max_width.value_or(G_MAXSHORT);
    g.max_height = spec.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(hints));

  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  ucm_ = adopt(webkit_user_content_manager_new());
  {
    const char* compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    // The machine's render nodes do not change while the program runs: looked at once.
    static const RenderEnvironment render_environment = probe_render_environment();
    std::string script = bridge_script(label_, shell_.automation(), views_composite(compositing),
                                       composites_in_software(compositing, render_environment));
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_.get(), us);
    webkit_user_script_unref(us);
  }
  if (shell_.probe() && label_ == "main") add_first_frame_probe(ucm_.get());
  const std::string handler(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_.get(), handler.c_str(), nullptr);
  g_signal_connect(ucm_.get(), ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);

  // Every window's page runs in a web process of its own, not in the main window's: a
  // secondary window's process ends with its window and gives back all it took (pages shown
  // and closed again in one long-lived process left it larger each time), and its page
  // loads without waiting on the main page's process.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(),
                                            "user-content-manager", ucm_.get(), "is-controlled-by-automation",
                                            shell_.automation(), nullptr));
  view_ = WEBKIT_WEB_VIEW(view);
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  hide_view_while_covered(window_, view);
  gtk_container_add(GTK_CONTAINER(win), view);

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view, "map", G_CALLBACK(on_view_mapped), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  alive_ = true;
}

void GtkWindowImpl::forget_widgets() {
  alive_ = false;
  if (ucm_) g_signal_handlers_disconnect_by_data(ucm_.get(), this);
  ucm_.reset();
  window_ = nullptr;
  view_ = nullptr;
  listened_.clear();
}

namespace {
// The page's answer to the script run before a close, and the timeout that stands in for an
// answer that does not come: whichever is first calls done.
struct Settling {
  std::function<void()> done;
  guint timeout = 0;
  void finish() {
    if (timeout) g_source_remove(timeout);
    timeout = 0;
    if (auto d = std::exchange(done, nullptr)) d();
  }
};
}  // namespace

void GtkWindowImpl::settle_page(unsigned timeout_ms, std::function<void()> done) {
  if (!alive_ || !view_) {
    done();
    return;
  }
  auto* s = new std::shared_ptr<Settling>(std::make_shared<Settling>());
  (*s)->done = std::move(done);
  auto* for_timeout = new std::shared_ptr<Settling>(*s);
  (*s)->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, timeout_ms,
      [](gpointer p) -> gboolean {
        auto& st = *static_cast<std::shared_ptr<Settling>*>(p);
        st->timeout = 0;  // this source ends with this call
        st->finish();
        return G_SOURCE_REMOVE;
      },
      for_timeout, [](gpointer p) { delete static_cast<std::shared_ptr<Settling>*>(p); });
  const std::string_view script = before_close_script();
  // The answer comes also when the view goes away first (as an error).
  webkit_web_view_evaluate_javascript(
      view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::shared_ptr<Settling>> st(static_cast<std::shared_ptr<Settling>*>(p));
        GError* error = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
        GErrorPtr owned(error);
        (*st)->finish();
      },
      s);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto keep = w->shared_from_this();
  if (w->closing_) return TRUE;  // already on its way
  w->closing_ = true;
  w->shell_.window_event(*w, WindowEvent::CloseRequested);
  // The program is ending (the main window's close ends it): the shell settles every page and
  // then closes every window.
  if (w->shell_.quitting()) return TRUE;
  // The window goes once its page has written what it held back.
  std::weak_ptr<GtkWindowImpl> weak = keep;
  w->settle_page(kSettleTimeoutMs, [weak] {
    if (auto win = weak.lock(); win && win->alive_ && win->window_) gtk_widget_destroy(GTK_WIDGET(win->window_));
  });
  return TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto keep = w->shared_from_this();
  w->forget_widgets();
  w->shell_.window_destroyed(*w);
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->shell_.window_event(*w, WindowEvent::FocusGained);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  // GTK clears the window's is-active only after this handler, and when the focus moves
  // to another of our windows its focus-in follows in the same batch of events. Decide
  // once both have been handled: from an idle callback, below every event's priority.
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto* later = new std::shared_ptr<GtkWindowImpl>(w->shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto& win = *static_cast<std::shared_ptr<GtkWindowImpl>*>(p);
        win->shell_.window_event(*win, WindowEvent::FocusLost);
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer p) { delete static_cast<std::shared_ptr<GtkWindowImpl>*>(p); });
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (e->changed_mask & GDK_WINDOW_STATE_ABOVE) w->keep_above_ = (e->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
  if ((e->changed_mask & kOutOfSightStates) && w->in_sight()) w->shell_.window_in_sight(*w);
  return FALSE;
}

void GtkWindowImpl::on_view_mapped(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->alive_ && w->in_sight()) w->shell_.window_in_sight(*w);
}

bool GtkWindowImpl::in_sight() const {
  if (!window_ || !view_ || !gtk_widget_get_mapped(GTK_WIDGET(view_))) return false;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  return gw && (gdk_window_get_state(gw) & kOutOfSightStates) == 0;
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->alive_) return FALSE;
  auto keep = w->shared_from_this();
  w->shell_.handle_call(*w, value, reply);
  return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                         gpointer) {
  return decide_navigation(d, type);
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no windows of their own
}

void GtkWindowImpl::on_view_close(WebKitWebView*, gpointer self) {
  // window.close() or the automation's close: the same path as the close button.
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->window_) gtk_window_close(w->window_);
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self) {
  // A new document starts with no listeners.
  if (e == WEBKIT_LOAD_COMMITTED) static_cast<GtkWindowImpl*>(self)->listened_.clear();
}

gboolean GtkWindowImpl::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // The next web process announces its module again.
  w->module_ready_ = false;
  std::fprintf(stderr, "[Melodrift] the page of window %s stopped (%s)\n", w->label_.c_str(),
               r == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  // A window without its page is of no use: load it again (the page restores its state),
  // but not over and over for a page that stops again right away.
  const gint64 now = g_get_monotonic_time();
  if (r != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && w->view_ && now - w->last_reload_us_ > 10 * G_USEC_PER_SEC) {
    w->last_reload_us_ = now;
    webkit_web_view_reload(w->view_);
  }
  return FALSE;
}

// The engine's own alert holds its page's thread until it is answered (the page's clock and
// its calls stand still) and is headed with the page's internal address. An alert is
// therefore answered at once and its message shown in a dialog of the window it came from,
// under that window's title; a confirmation or a prompt, whose answer the page waits for,
// is left to the engine.
gboolean GtkWindowImpl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  auto* w = static_cast<GtkWindowImpl*>(self);
  GtkWindow* parent = w->alive_ ? w->window_ : nullptr;
  GtkWidget* shown = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | (parent ? GTK_DIALOG_MODAL : 0)),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  if (parent) gtk_window_set_title(GTK_WINDOW(shown), gtk_window_get_title(parent));
  g_signal_connect(shown, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(shown);
  return TRUE;  // handled without keeping the dialog: the page's alert returns now
}

gboolean GtkWindowImpl::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (std::strcmp(webkit_user_message_get_name(message), kModuleReadyMessage) != 0) return FALSE;
  static_cast<GtkWindowImpl*>(self)->module_ready_ = true;
  return TRUE;
}

}  // namespace md::platform
