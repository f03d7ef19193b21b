#include "platform/gtk_shell.h"

#include <gdk/gdkx.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "config/permissions.h"
#include "platform/core/page_script.h"
#include "platform/core/scheme.h"
#include "platform/core/text.h"
#include "platform/frame_probe.h"
#include "platform/gobject_ptr.h"
#include "platform/navigation_policy.h"
#include "platform/occlusion.h"
#include "platform/reply_responder.h"

namespace md::platform {
namespace {

class GtkShellImpl;

// One window: a GtkWindow with one web view. The GTK objects are touched on the main
// thread only; requests from other threads go through GtkShellImpl::run_on_main.
class GtkWindowImpl final : public ShellWindow, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkShellImpl& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  GtkWindow* gtk_window() const override { return window_; }
  WebKitWebView* web_view() const override { return view_; }
  void emit_to_page_json(std::string_view event, std::string payload_json) override;
  bool alive() const override { return alive_.load(); }

  std::optional<bool> is_focused() override;
  std::optional<bool> is_always_on_top() override;
  bool set_always_on_top(bool on) override;
  bool minimize() override;
  bool unminimize() override;
  bool show() override;
  bool set_focus() override;
  bool close() override;
  std::optional<std::uintptr_t> native_handle() override;

  // Main thread.
  void build(const WindowSpec& spec, WebKitWebView* related, GdkPixbuf* icon);
  void load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }
  void forget_widgets();
  std::map<std::string, int>& listened() { return listened_; }

 private:
  // Runs fn with the live window on the main thread; false when the window is gone.
  bool request(const std::function<void()>& fn);
  template <typename T>
  std::optional<T> query(const std::function<T()>& fn);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self);
  static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer self);

  GtkShellImpl& shell_;
  const std::string label_;
  std::atomic<bool> alive_{false};
  GtkWindow* window_ = nullptr;      // owned by GTK (a toplevel)
  WebKitWebView* view_ = nullptr;    // a child of window_
  GObjectPtr<WebKitUserContentManager> ucm_;
  std::atomic<bool> keep_above_{false};
  std::map<std::string, int> listened_;  // events the page listens to, with counts
  gint64 last_reload_us_ = G_MININT64 / 2;  // when the page was last loaded again after it stopped
};

struct QueuedEvent {
  std::string target;  // a window label, or empty for every window
  PendingEvent event;
};

class GtkShellImpl final : public Shell, public GtkShellApp {
 public:
  explicit GtkShellImpl(ShellOptions options);

  // GtkShellApp
  Shell& shell() override { return *this; }
  int run() override;

  // EventSink / AppHandle
  void emit_json(std::string_view event, std::string payload_json) override {
    enqueue(std::string(), std::string(event), std::move(payload_json));
  }
  std::shared_ptr<WindowHandle> window(std::string_view label) override { return shell_window(label); }
  std::vector<std::shared_ptr<WindowHandle>> windows() override {
    auto all = shell_windows();
    return {all.begin(), all.end()};
  }
  std::shared_ptr<WindowHandle> create_window(const WindowSpec& spec, std::string& error) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> fn) override;

  // Shell
  std::shared_ptr<ShellWindow> shell_window(std::string_view label) override;
  std::vector<std::shared_ptr<ShellWindow>> shell_windows() override;
  WebKitWebContext* web_context() const override { return context_.get(); }
  void observe_windows(WindowObserver on_window) override;
  bool run_on_main(const std::function<void()>& fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  std::string app_url(std::string_view app_relative) const override;

  // For the windows.
  void enqueue(std::string target, std::string event, std::string payload_json);
  void handle_call(GtkWindowImpl& from, JSCValue* value, WebKitScriptMessageReply* reply);
  void window_event(GtkWindowImpl& w, WindowEvent e) {
    if (options_.on_window_event) options_.on_window_event(*this, w, e);
  }
  void window_destroyed(GtkWindowImpl& w);
  void page_listens(GtkWindowImpl& w, const std::string& event);
  bool automation() const { return options_.automation; }
  // Start-up measurement (MELODRIFT_BENCH_PROBE=1): the main page's first frame is reported.
  bool probe() const { return probe_; }
  // Runs on the main thread: now when already there, else from the main loop.
  void on_main(std::function<void()> fn) {
    if (on_main_thread()) fn();
    else post_to_main(std::move(fn));
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static gboolean drain_cb(gpointer self);

  std::shared_ptr<GtkWindowImpl> create_window_main(const WindowSpec& spec, std::string& error);
  void start_main();
  void drain();
  void register_event_commands();
  void release_waiters();

  ShellOptions options_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  GMainLoopPtr loop_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<GdkPixbuf> icon_;
  CommandTable plugins_;
  std::vector<WindowObserver> observers_;
  bool automation_has_main_ = false;

  mutable std::mutex windows_mu_;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;  // in creation order

  std::mutex queue_mu_;
  std::deque<QueuedEvent> queue_;
  bool drain_scheduled_ = false;

  const bool probe_ = [] {
    const char* v = std::getenv("MELODRIFT_BENCH_PROBE");
    return v && std::string_view(v) == "1";
  }();

  std::atomic<bool> quitting_{false};
  std::atomic<int> exit_code_{0};
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
};

// ---- GtkWindowImpl ----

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

void GtkWindowImpl::build(const WindowSpec& spec, WebKitWebView* related, GdkPixbuf* icon) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(win);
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
    std::string script = bridge_script(label_, shell_.automation());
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

  GtkWidget* view;
  if (related) {
    // A related view takes its automation state from the view it is related to; WebKit
    // refuses the property here.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                   ucm_.get(), nullptr));
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(),
                                   "user-content-manager", ucm_.get(), "is-controlled-by-automation",
                                   shell_.automation(), nullptr));
  }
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

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto keep = w->shared_from_this();
  w->shell_.window_event(*w, WindowEvent::CloseRequested);
  return FALSE;  // the window closes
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
  return FALSE;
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

// ---- GtkShellImpl ----

GtkShellImpl::GtkShellImpl(ShellOptions options) : options_(std::move(options)) {
  if (!options_.context || !options_.commands || !options_.pool)
    throw std::invalid_argument("the shell needs a context, a command table and a task pool");
  const auto& pkg = options_.context->package;
  loop_.reset(g_main_loop_new(nullptr, FALSE));

  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), pkg.program_name.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), pkg.program_name.c_str(), nullptr));
  data_manager_ = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                        "base-cache-directory", cache_dir.get(), nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  const auto& ic = options_.context->default_window_icon;
  if (ic.width > 0 && ic.rgba.size() == std::size_t(ic.width) * ic.height * 4) {
    icon_ = adopt(gdk_pixbuf_new_from_data(ic.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(ic.width),
                                           int(ic.height), int(ic.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(icon_.get());
  }

  register_event_commands();
  if (options_.add_plugins) options_.add_plugins(*this, plugins_);
}

std::string GtkShellImpl::app_url(std::string_view rel) const {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return std::string(config::kAppOrigin) + "/" + std::string(rel);
}

void GtkShellImpl::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShellImpl*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_path_for_uri(uri ? uri : "");
  const EmbeddedAsset* asset = path ? find_asset_in(shell->options_.context->assets.assets, *path) : nullptr;
  GObjectPtr<GInputStream> stream;
  GObjectPtr<WebKitURISchemeResponse> response;
  if (asset) {
    // The bytes are static: the stream reads them in place.
    stream = adopt(g_memory_input_stream_new_from_data(asset->data, gssize(asset->size), nullptr));
    response = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(asset->size)));
    std::string type(mime_type_for_path(*path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Also as a header, so that the page's fetch sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  } else {
    static constexpr char kBody[] = "Not found";
    stream = adopt(g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr));
    response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof kBody - 1));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShellImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShellImpl*>(self);
  const auto& pkg = shell->options_.context->package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, pkg.program_name.c_str());
  webkit_application_info_set_version(info, guint64(pkg.semver.major), guint64(pkg.semver.minor),
                                      guint64(pkg.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* GtkShellImpl::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShellImpl*>(self);
  // The session's first browsing context is the main window; asking for a new window
  // opens the next secondary window of the program.
  if (!shell->automation_has_main_) {
    auto main = shell->shell_window("main");
    if (!main) return nullptr;  // not made yet: the session cannot start
    shell->automation_has_main_ = true;
    return main->web_view();
  }
  for (const char* label : {"settings", "tag_editor"}) {
    if (shell->shell_window(label)) continue;
    WindowSpec spec;
    spec.label = label;
    spec.url = std::string("index.html?window=") + label;
    spec.title = label;
    spec.width = 600;
    spec.height = 700;
    std::string error;
    auto w = shell->create_window_main(spec, error);
    return w ? w->web_view() : nullptr;
  }
  return nullptr;
}

std::shared_ptr<ShellWindow> GtkShellImpl::shell_window(std::string_view label) {
  std::lock_guard lock(windows_mu_);
  for (auto& w : windows_)
    if (w->label() == label && w->alive()) return w;
  return nullptr;
}

std::vector<std::shared_ptr<ShellWindow>> GtkShellImpl::shell_windows() {
  std::lock_guard lock(windows_mu_);
  std::vector<std::shared_ptr<ShellWindow>> out;
  for (auto& w : windows_)
    if (w->alive()) out.push_back(w);
  return out;
}

void GtkShellImpl::observe_windows(WindowObserver on_window) {
  for (auto& w : shell_windows()) on_window(*w);
  observers_.push_back(std::move(on_window));
}

std::shared_ptr<WindowHandle> GtkShellImpl::create_window(const WindowSpec& spec, std::string& error) {
  std::shared_ptr<GtkWindowImpl> made;
  std::string err;
  if (!run_on_main([&] { made = create_window_main(spec, err); })) {
    error = "The program is ending";
    return nullptr;
  }
  if (!made) error = err;
  return made;
}

std::shared_ptr<GtkWindowImpl> GtkShellImpl::create_window_main(const WindowSpec& spec, std::string& error) {
  if (spec.label.empty()) {
    error = "a window needs a label";
    return nullptr;
  }
  if (shell_window(spec.label)) {
    error = "a window with the label `" + spec.label + "` already exists";
    return nullptr;
  }
  std::string url = app_url(spec.url);
  if (!asset_path_for_uri(url)) {
    error = "the window address `" + spec.url + "` is not a page of the program";
    return nullptr;
  }
  WebKitWebView* related = nullptr;
  if (auto main = shell_window("main")) related = main->web_view();

  auto w = std::make_shared<GtkWindowImpl>(*this, spec.label);
  w->build(spec, related, icon_.get());
  {
    std::lock_guard lock(windows_mu_);
    windows_.push_back(w);
  }
  for (auto& observe : observers_) observe(*w);
  w->load(url);
  gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
  return w;
}

void GtkShellImpl::window_destroyed(GtkWindowImpl& w) {
  {
    std::lock_guard lock(windows_mu_);
    std::erase_if(windows_, [&](const auto& p) { return p.get() == &w; });
  }
  // "main" cannot be gone while the program runs.
  if (w.label() == "main" && !quitting_) exit(0);
}

void GtkShellImpl::exit(int code) {
  bool was = quitting_.exchange(true);
  if (!was) exit_code_ = code;
  g_main_loop_quit(loop_.get());
  release_waiters();
}

void GtkShellImpl::release_waiters() {
  std::lock_guard lock(wait_mu_);
  wait_cv_.notify_all();
}

void GtkShellImpl::post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool GtkShellImpl::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  enum class State { Pending, Running, Done, Cancelled };
  struct Wait {
    State state = State::Pending;
  };
  auto wait = std::make_shared<Wait>();
  const std::function<void()>* f = &fn;
  post_to_main([this, wait, f] {
    {
      std::lock_guard lock(wait_mu_);
      if (wait->state != State::Pending) return;
      wait->state = State::Running;
    }
    (*f)();
    std::lock_guard lock(wait_mu_);
    wait->state = State::Done;
    wait_cv_.notify_all();
  });
  std::unique_lock lock(wait_mu_);
  wait_cv_.wait(lock, [&] { return wait->state == State::Done || (quitting_ && wait->state == State::Pending); });
  if (wait->state == State::Done) return true;
  wait->state = State::Cancelled;  // the program is ending: the loop will not run it
  return false;
}

void GtkShellImpl::enqueue(std::string target, std::string event, std::string payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(QueuedEvent{std::move(target), PendingEvent{std::move(event), std::move(payload_json)}});
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
}

gboolean GtkShellImpl::drain_cb(gpointer self) {
  static_cast<GtkShellImpl*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkShellImpl::drain() {
  std::deque<QueuedEvent> batch;
  {
    std::lock_guard lock(queue_mu_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  std::vector<const PendingEvent*> mine;
  for (auto& w : shell_windows()) {
    WebKitWebView* view = w->web_view();
    if (!view) continue;
    const std::string label = w->label();
    mine.clear();
    for (const auto& q : batch)
      if (q.target.empty() || q.target == label) mine.push_back(&q.event);
    if (mine.empty()) continue;
    std::string script = delivery_script(mine);
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void GtkShellImpl::handle_call(GtkWindowImpl& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  Reply answer(
      std::make_shared<ReplyResponder>([this](std::function<void()> fn) { on_main(std::move(fn)); }, reply, value));
  PageCall call;
  std::string why = "The call could not be read: it is not a command name with JSON arguments";
  bool readable = false;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    readable = text && parse_page_call(text.get(), call, &why);
  }
  if (!readable) {
    answer.reject(why);
    return;
  }
  const char* uri = webkit_web_view_get_uri(from.web_view());
  if (auto refused = config::check_call(*options_.context->permissions, call.name, uri ? uri : "", from.label(),
                                        call.args)) {
    answer.reject(*refused);
    return;
  }
  Invocation inv;
  inv.command = call.name;
  inv.args = std::move(call.args);
  inv.bytes_payload = call.bytes_payload;
  inv.supplied = Supplied{this, options_.state, from.shared_from_this()};
  inv.reply = answer;
  const bool plugin = std::string_view(call.name).starts_with("plugin:");
  const CommandTable& table = plugin ? plugins_ : *options_.commands;
  if (!dispatch_command(table, std::move(inv), *options_.pool)) answer.reject(command_not_found_message(call.name));
}

void GtkShellImpl::page_listens(GtkWindowImpl& w, const std::string& event) {
  ++w.listened()[event];
  if (options_.on_page_listen) options_.on_page_listen(w.label(), event);
}

void GtkShellImpl::register_event_commands() {
  auto event_name = [](const Args& args) {
    std::string name = args.text("event");
    if (!is_valid_event_name(name))
      throw CommandFailure("invalid event name `" + to_valid_utf8(name) +
                           "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
    return name;
  };
  auto payload_of = [](const Invocation& inv) -> std::string {
    if (inv.args.is_object()) {
      auto it = inv.args.find("payload");
      if (it != inv.args.end()) return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return "null";
  };
  plugins_.add("plugin:event|listen", Runs::Main, [this, event_name](Invocation& inv) {
    Args args = inv.bind();
    std::string name = event_name(args);
    std::uint64_t handler = args.index("handler");
    auto w = std::dynamic_pointer_cast<GtkWindowImpl>(inv.supplied.window);
    if (w && w->alive()) page_listens(*w, name);
    inv.reply.resolve(handler);
  });
  plugins_.add("plugin:event|unlisten", Runs::Main, [event_name](Invocation& inv) {
    Args args = inv.bind();
    std::string name = event_name(args);
    args.index("eventId");
    auto w = std::dynamic_pointer_cast<GtkWindowImpl>(inv.supplied.window);
    if (w) {
      auto& l = w->listened();
      auto it = l.find(name);
      if (it != l.end() && --it->second <= 0) l.erase(it);
    }
    inv.reply.resolve(nullptr);
  });
  plugins_.add("plugin:event|emit", Runs::Main, [this, event_name, payload_of](Invocation& inv) {
    Args args = inv.bind();
    std::string name = event_name(args);
    enqueue(std::string(), std::move(name), payload_of(inv));
    inv.reply.resolve(nullptr);
  });
  plugins_.add("plugin:event|emit_to", Runs::Main, [this, event_name, payload_of](Invocation& inv) {
    Args args = inv.bind();
    std::string target;
    if (inv.args.is_object() && inv.args.contains("target") && inv.args["target"].is_object()) {
      // {"kind": ..., "label": "..."} names a window by its label.
      const auto& t = inv.args["target"];
      if (t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
    }
    if (target.empty()) target = args.text("target");
    std::string name = event_name(args);
    enqueue(std::move(target), std::move(name), payload_of(inv));
    inv.reply.resolve(nullptr);
  });
}

void GtkShellImpl::start_main() {
  for (const auto& wc : options_.context->windows) {
    WindowSpec spec;
    spec.label = wc.label;
    spec.url = wc.url;
    spec.title = wc.title;
    spec.width = wc.width;
    spec.height = wc.height;
    spec.min_width = wc.min_width;
    spec.min_height = wc.min_height;
    spec.max_width = wc.max_width;
    spec.max_height = wc.max_height;
    spec.resizable = wc.resizable;
    spec.transparent = wc.transparent;
    spec.decorations = wc.decorations;
    std::string error;
    if (!create_window_main(spec, error)) {
      std::fprintf(stderr, "the setup failed: the window %s could not be created: %s\n", wc.label.c_str(),
                   error.c_str());
      exit(1);
      return;
    }
  }
  try {
    if (options_.setup) options_.setup(*this);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the setup failed: %s\n", e.what());
    exit(1);
  }
}

int GtkShellImpl::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkShellImpl*>(self)->start_main();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!quitting_) g_main_loop_run(loop_.get());
  quitting_ = true;
  release_waiters();
  // Close the windows so that the page processes end with their work written.
  for (auto& w : shell_windows())
    if (GtkWindow* gw = w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(gw));
  return exit_code_;
}

}  // namespace

std::unique_ptr<GtkShellApp> make_gtk_shell(ShellOptions options) {
  return std::make_unique<GtkShellImpl>(std::move(options));
}

}  // namespace md::platform
