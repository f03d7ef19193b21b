/*
 * Sets up the GTK and WebKit objects the program shares, creates its windows and runs the main
 * loop from first window to exit code. Widgets are touched on the main thread only: other threads
 * hand work over through run_on_main, which blocks, or post_to_main, which does not. A new window
 * passes from create_window through build and the observers to its first load. The window list has
 * its own mutex, and exit raises a flag that both the loop and the blocked threads heed. After the
 * loop, pages settle before their windows are destroyed.
 */
#include "platform/gtk_shell.h"

#include <cstdio>
#include <cstdlib>

#include "config/permissions.h"
#include "platform/core/allocator_tuning.h"
#include "platform/core/page_script.h"
#include "platform/core/scheme.h"
#include "platform/gtk_shell_impl.h"

namespace md::platform {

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
  // The web processes tune their allocator as this process does.
  lengthen_scavenge_period();
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  GCharPtr exe_dir(exe ? g_path_get_dirname(exe.get()) : nullptr);
  std::string from = exe_dir ? exe_dir.get() : "";
  if (auto dir = web_process_module_dir(from, from.empty() ? "" : from + "/" + MELODRIFT_WEB_MODULE_FROM_BIN))
    webkit_web_context_set_web_extensions_directory(context_.get(), dir->c_str());
  const std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  const auto& ic = options_.context->default_window_icon;
  // Takes the icon only if the pixel data matches its size: 32 by 32 needs exactly 4096 bytes. The
  // pixbuf does not copy the pixels, so the context's icon data must outlive it.
  if (ic.width > 0 && ic.rgba.size() == std::size_t(ic.width) * ic.height * 4) {
    icon_ = adopt(gdk_pixbuf_new_from_data(ic.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(ic.width),
                                           int(ic.height), int(ic.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(icon_.get());
  }

  register_event_commands();
  // Runs before any window exists, so an observer registered from here sees the configured windows
  // as they are created.
  if (options_.add_plugins) options_.add_plugins(*this, plugins_);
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
  // Iterates over a copy with windows_mu_ released, so an observer may look windows up without
  // deadlocking. Existing windows are reported now, later ones by create_window_main.
  for (auto& w : shell_windows()) on_window(*w);
  observers_.push_back(std::move(on_window));
}

std::shared_ptr<WindowHandle> GtkShellImpl::create_window(const WindowSpec& spec, std::string& error) {
  std::shared_ptr<GtkWindowImpl> made;
  std::string err;
  // The lambda can capture locals by reference because run_on_main returns only once it has
  // finished or can no longer start.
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
  // Checked before any widget is built, so a refused address leaves no half-made window behind.
  if (!asset_path_for_uri(url)) {
    error = "the window address `" + spec.url + "` is not a page of the program";
    return nullptr;
  }
  auto w = std::make_shared<GtkWindowImpl>(*this, spec.label);
  w->build(spec, icon_.get());
  {
    std::lock_guard lock(windows_mu_);
    windows_.push_back(w);
  }
  // Observers run after the window is listed and before its page loads, so they can find it by
  // label and miss nothing of the first load.
  for (auto& observe : observers_) observe(*w);
  load_when_settled(w, url);
  gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
  return w;
}

void GtkShellImpl::load_when_settled(const std::shared_ptr<GtkWindowImpl>& w, const std::string& url) {
  // A new page starts from the stored record, which every page writes a moment after its
  // changes (and after changes it received from another window). The open pages write what
  // they hold back first, so that the new one does not start from an older record that a
  // later write would put right only after it had read it.
  std::vector<std::shared_ptr<GtkWindowImpl>> others;
  {
    std::lock_guard lock(windows_mu_);
    for (const auto& o : windows_)
      if (o != w && o->alive()) others.push_back(o);
  }
  // Without other pages no settle callback would ever come, so the load must start here.
  if (others.empty()) {
    w->load(url);
    return;
  }
  struct Waiting {
    std::size_t left;
    std::weak_ptr<GtkWindowImpl> window;
    std::string url;
  };
  // The count is complete before the first settle_page call, which may call back at once. With two
  // other pages it goes 2, 1, 0, and only the last answer loads. The weak pointer lets the new
  // window be closed meanwhile.
  auto waiting = std::make_shared<Waiting>(Waiting{others.size(), w, url});
  for (const auto& o : others) {
    o->settle_page(kOpenSettleTimeoutMs, [waiting] {
      if (--waiting->left > 0) return;
      if (auto win = waiting->window.lock(); win && win->alive()) win->load(waiting->url);
    });
  }
}

void GtkShellImpl::window_destroyed(GtkWindowImpl& w) {
  {
    std::lock_guard lock(windows_mu_);
    // Drops the list's reference; on_destroy holds its own, so w stays valid for the rest of this
    // call.
    std::erase_if(windows_, [&](const auto& p) { return p.get() == &w; });
  }
  // "main" cannot be gone while the program runs.
  if (w.label() == "main" && !quitting_) exit(0);
}

void GtkShellImpl::exit(int code) {
  bool was = quitting_.exchange(true);
  // The first caller decides the code: exit(1) followed by exit(0) still ends with 1.
  if (!was) exit_code_ = code;
  g_main_loop_quit(loop_.get());
  release_waiters();
}

void GtkShellImpl::release_waiters() {
  // Without the lock, the notification could fall between a waiter's check of quitting_ and its
  // going to sleep, and be lost.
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
  // Points into the caller's stack frame, so it may be followed only while the caller is still
  // waiting. The state is shared instead, since the posted closure can outlive the caller.
  const std::function<void()>* f = &fn;
  post_to_main([this, wait, f] {
    {
      std::lock_guard lock(wait_mu_);
      // A cancelled call can still be dispatched when settle_pages turns the context; returning
      // here keeps it from following the dead pointer. The lock is released before the function
      // runs, because that function may call exit, which takes wait_mu_ too.
      if (wait->state != State::Pending) return;
      wait->state = State::Running;
    }
    (*f)();
    std::lock_guard lock(wait_mu_);
    wait->state = State::Done;
    wait_cv_.notify_all();
  });
  std::unique_lock lock(wait_mu_);
  // Quitting ends the wait only for work that has not begun. Once Running, the caller stays until
  // Done, as the function still uses its locals.
  wait_cv_.wait(lock, [&] { return wait->state == State::Done || (quitting_ && wait->state == State::Pending); });
  if (wait->state == State::Done) return true;
  wait->state = State::Cancelled;  // the program is ending: the loop will not run it
  return false;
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
      // Leaves before the setup hook, which counts on all configured windows existing.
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
  // High priority puts the configured windows ahead of work already queued by post_to_main, which
  // has default priority.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkShellImpl*>(self)->start_main();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A quit asked for before the loop runs would have no effect on it, so the flag is tested first.
  if (!quitting_) g_main_loop_run(loop_.get());
  quitting_ = true;
  release_waiters();
  // Close the windows so that the page processes end with their work written: first every
  // page writes what it held back, then the views go.
  settle_pages(kSettleTimeoutMs);
  // Destroying a window erases it from windows_ through window_destroyed; the loop walks a copy,
  // so that is harmless.
  for (auto& w : shell_windows())
    if (GtkWindow* gw = w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(gw));
  return exit_code_;
}

void GtkShellImpl::settle_pages(unsigned timeout_ms) {
  auto pending = std::make_shared<int>(0);
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard lock(windows_mu_);
    all = windows_;
  }
  for (auto& w : all) {
    // Counted before the call, because settle_page calls back immediately for a window without a
    // live view. The timeouts run side by side, so three silent pages cost about 2000 ms, not
    // 6000.
    ++*pending;
    w->settle_page(timeout_ms, [pending] { --*pending; });
  }
  // The main loop has ended; the pages' answers come through the context all the same. Each
  // page has its own timeout, so this ends.
  GMainContext* context = g_main_context_default();
  while (*pending > 0) g_main_context_iteration(context, TRUE);
}

std::unique_ptr<GtkShellApp> make_gtk_shell(ShellOptions options) {
  // The calling thread becomes the main thread, as its id is recorded during construction; run
  // must be called from it.
  return std::make_unique<GtkShellImpl>(std::move(options));
}

}  // namespace md::platform
