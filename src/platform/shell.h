#pragma once
// The GTK side of the desktop shell: the application object, its windows by label and
// the hooks through which the framework-level ("plugin:...") commands are added.
//
// Threads: every method marked "main thread" must be called on the GTK main thread.
// The WindowHandle/AppHandle requests (app_api/app.h) may be called from any
// thread; the shell carries them over to the main loop and waits for them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_api/app.h"
#include "lib/bridge/command_table.h"

namespace md::platform {

class Shell;

// One labelled window: a GtkWindow holding one WebKitWebView. Also the WindowHandle that
// command bodies receive as their calling window (Supplied::window).
class ShellWindow : public WindowHandle {
 public:
  ~ShellWindow() override = default;

  // The window's label ("main", "settings", "tag_editor", ...). Any thread.
  std::string label() const override = 0;

  // The native objects. Main thread only; nullptr once the window has been destroyed.
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;

  // Sends an event to this window's page only (window-local notices such as
  // "window:focus-changed", "window:resized", "window:drag-drop"). Any thread; never
  // blocks; delivered on the main loop in order with the events sent to every window.
  virtual void emit_to_page_json(std::string_view event, std::string payload_json) = 0;
  void emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) {
    emit_to_page_json(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  // False once the window has been closed or destroyed. Any thread.
  virtual bool alive() const = 0;
};

// The application: one web context, the windows by label, the event bus and the main
// loop. There is exactly one Shell per process.
class Shell : public AppHandle {
 public:
  ~Shell() override = default;

  // Windows by label. Any thread (the answer may be stale by the time it is used from
  // another thread; requests on a closed window fail harmlessly).
  virtual std::shared_ptr<ShellWindow> shell_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<ShellWindow>> shell_windows() = 0;

  // The calling window of a page call, as a ShellWindow (nullptr when the call has none).
  static std::shared_ptr<ShellWindow> calling_window(const Invocation& inv) {
    return std::dynamic_pointer_cast<ShellWindow>(inv.supplied.window);
  }

  // The web context all views share. Main thread only.
  virtual WebKitWebContext* web_context() const = 0;

  // Called on the main thread for every window once its GtkWindow and view exist:
  // first at once for the windows that already exist, then for each new window before
  // its page starts loading. Used to connect per-window signals (focus, resize, drops).
  // Main thread only.
  using WindowObserver = std::function<void(ShellWindow&)>;
  virtual void observe_windows(WindowObserver on_window) = 0;

  // Runs fn on the main thread and waits for it; runs it inline when already there.
  // False when it could not run because the program is ending.
  virtual bool run_on_main(const std::function<void()>& fn) = 0;
  virtual bool on_main_thread() const = 0;

  // The address under the program's own scheme for an app-relative page address, e.g.
  // "index.html?window=settings" -> "melodrift://app/index.html?window=settings".
  virtual std::string app_url(std::string_view app_relative) const = 0;
};

// Where the framework-level commands are added. Called once on the main thread before
// the first window is created. Keys are "plugin:NAME|COMMAND"; the shell checks the
// caller (own scheme, window label, allow-list and the opener's URL scope) before any of
// them runs, so bodies need not repeat those checks. Bodies run like the program's
// commands: Runs::Main on the main thread, Runs::Task on the worker pool.
//
// The shell itself registers "plugin:event|emit", "plugin:event|listen" and
// "plugin:event|unlisten" before calling this. Implemented in src/platform/plugins/;
// without that library the build links a version that adds nothing.
void register_plugins(Shell& shell, CommandTable& plugins);

}  // namespace md::platform
