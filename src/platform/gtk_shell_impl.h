// The GTK shell's own types, shared by the files that implement it: one window with its
// web view, and the shell that owns the windows, the main loop, the event bus and the
// program's URI scheme.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "lib/bridge/task_pool.h"
#include "platform/answer_parking.h"
#include "platform/core/call_order.h"
#include "platform/core/out_of_sight.h"
#include "platform/core/page_script.h"
#include "platform/gobject_ptr.h"
#include "platform/gtk_shell.h"

namespace md::platform {

class GtkShellImpl;

// How long a closing window, or the ending program, waits for its pages to settle.
inline constexpr unsigned kSettleTimeoutMs = 2000;
// How long a window's page waits at most, before it loads, for the other pages to write what
// they hold back.
inline constexpr unsigned kOpenSettleTimeoutMs = 500;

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
  void build(const WindowSpec& spec, GdkPixbuf* icon);
  void load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }
  void forget_widgets();
  std::map<std::string, int>& listened() { return listened_; }
  // Has the page write what it still holds back (its stored record) and calls done once,
  // when the page has answered, it cannot (no page, the view went away), or after timeout_ms.
  // A write the page makes while its view is being destroyed can be lost; one it makes
  // before is kept.
  void settle_page(unsigned timeout_ms, std::function<void()> done);
  // The page's calls, in the order sent (main thread only).
  CallOrder& calls();
  // Whether any of the view can be seen: it is on the screen (not taken off while covered)
  // and its window is neither minimized nor withdrawn.
  bool in_sight() const;
  OutOfSightEvents& out_of_sight() { return out_of_sight_; }
  // Whether the page's web process module has announced itself (batches then go to it).
  bool module_ready() const { return module_ready_; }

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
  static void on_view_mapped(GtkWidget*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

  GtkShellImpl& shell_;
  const std::string label_;
  std::atomic<bool> alive_{false};
  GtkWindow* window_ = nullptr;      // owned by GTK (a toplevel)
  WebKitWebView* view_ = nullptr;    // a child of window_
  GObjectPtr<WebKitUserContentManager> ucm_;
  std::atomic<bool> keep_above_{false};
  std::map<std::string, int> listened_;  // events the page listens to, with counts
  std::unique_ptr<CallOrder> calls_;
  OutOfSightEvents out_of_sight_;        // what waits while the window cannot be seen
  gint64 last_reload_us_ = G_MININT64 / 2;  // when the page was last loaded again after it stopped
  bool module_ready_ = false;  // the module of the page's current web process announced itself
  bool closing_ = false;  // a close was asked for; the window goes once its page has settled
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
  bool quitting() const { return quitting_; }
  void page_listens(GtkWindowImpl& w, const std::string& event);
  // The window can be seen again: what was held back for it goes now.
  void window_in_sight(GtkWindowImpl& w);
  bool automation() const { return options_.automation; }
  // Start-up measurement (MELODRIFT_BENCH_PROBE=1): the main page's first frame is reported.
  bool probe() const { return probe_; }
  // Runs on a thread that reads long page calls (main thread only).
  void on_reader(std::function<void()> fn);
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
  void load_when_settled(const std::shared_ptr<GtkWindowImpl>& w, const std::string& url);
  void start_main();
  void drain();
  // Hands one window its events of a batch (sorted for whether it can be seen).
  void deliver(GtkWindowImpl& w, const std::vector<const PendingEvent*>& events);
  void register_event_commands();
  void release_waiters();
  // Settles every page (GtkWindowImpl::settle_page) and waits for them, at most timeout_ms.
  void settle_pages(unsigned timeout_ms);

  ShellOptions options_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  GMainLoopPtr loop_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  AnswerParking parking_;  // before the windows: it outlives their views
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

  // Reads long page calls: its own threads, so that a read never waits behind file
  // commands on a slow disk. Last, so that its threads end while the rest is still there.
  std::unique_ptr<TaskPool> readers_;
};

}  // namespace md::platform
