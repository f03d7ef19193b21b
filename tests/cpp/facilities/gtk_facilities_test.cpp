// The GTK/X11 facilities on a real display (run under Xvfb): window sizes, global shortcuts
// with xdotool and a second X client, file drops through the drop target and through a
// real drag, and dialogs that answer without blocking the main loop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "lib/bridge/task_pool.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/gtk_drops.h"
#include "platform/shell.h"

using namespace md::facilities;
using ojson = nlohmann::ordered_json;

namespace {

// A real undecorated GTK window with a web view inside, so that size, focus, drag and drop code
// runs against the display. Events meant for the page are kept in a list instead, where the tests
// read them.
struct TestWindow : md::platform::ShellWindow {
  TestWindow(std::string l, int x, int y) : label_(std::move(l)) {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(window, FALSE);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<html><body>page</body></html>", "about:blank");
    gtk_window_move(window, x, y);
    // Logical pixels: at the suite's scale of 2 this window covers 640 by 980 physical ones, the
    // range the pointer tests aim at.
    gtk_window_set_default_size(window, 320, 490);
    gtk_widget_show_all(GTK_WIDGET(window));
  }
  // GTK keeps its own reference to a toplevel window, so it stays until it is destroyed
  // explicitly. Destroying it also destroys the view it contains.
  ~TestWindow() override { gtk_widget_destroy(GTK_WIDGET(window)); }
  std::string label_;
  GtkWindow* window;
  WebKitWebView* view;
  std::vector<std::pair<std::string, std::string>> events;  // event, payload

  std::string label() const override { return label_; }
  GtkWindow* gtk_window() const override { return window; }
  WebKitWebView* web_view() const override { return view; }
  // Keeps the payload as raw JSON text, so tests compare exactly what the page would have
  // received, including the order of fields.
  void emit_to_page_json(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), std::move(payload));
  }
  bool alive() const override { return true; }
  std::optional<bool> is_focused() override { return std::nullopt; }
  std::optional<bool> is_always_on_top() override { return std::nullopt; }
  bool set_always_on_top(bool) override { return false; }
  bool minimize() override { return false; }
  bool unminimize() override { return false; }
  bool show() override { return false; }
  bool set_focus() override { return false; }
  bool close() override { return false; }
  std::optional<std::uintptr_t> native_handle() override { return std::nullopt; }

  // Picks out one event's payloads in the order they arrived. It returns copies, so the result
  // stays usable after events is cleared.
  std::vector<std::string> payloads_of(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& [e, p] : events)
      if (e == event) out.push_back(p);
    return out;
  }
};

// A shell reduced to a map of windows and a list of observers. The plugins learn of windows
// through the observers and find them again by label.
struct TestShell : md::platform::Shell {
  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  std::vector<WindowObserver> observers;

  // The window enters the map before the observers run, so an observer that looks up its label
  // already finds it.
  std::shared_ptr<TestWindow> add(const std::string& label, int x = 0, int y = 0) {
    auto w = std::make_shared<TestWindow>(label, x, y);
    windows_[label] = w;
    for (auto& o : observers) o(*w);
    return w;
  }
  std::shared_ptr<md::platform::ShellWindow> shell_window(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<md::platform::ShellWindow>> shell_windows() override { return {}; }
  WebKitWebContext* web_context() const override { return webkit_web_context_get_default(); }
  // Reports the windows that exist first, then keeps the callback for those added later, so an
  // observer sees each window whether it comes before or after.
  void observe_windows(WindowObserver on_window) override {
    for (auto& [l, w] : windows_) on_window(*w);
    observers.push_back(std::move(on_window));
  }
  // Runs the function on the spot, because the tests make their calls from the thread that also
  // turns the main loop. on_main_thread() answers true for the same reason.
  bool run_on_main(const std::function<void()>& fn) override {
    fn();
    return true;
  }
  bool on_main_thread() const override { return true; }
  std::string app_url(std::string_view rel) const override { return "test://" + std::string(rel); }
  void emit_json(std::string_view, std::string) override {}
  std::shared_ptr<md::WindowHandle> window(std::string_view label) override { return shell_window(label); }
  std::vector<std::shared_ptr<md::WindowHandle>> windows() override { return {}; }
  std::shared_ptr<md::WindowHandle> create_window(const md::WindowSpec&, std::string& e) override {
    e = "no";
    return nullptr;
  }
  void exit(int) override {}
  // Runs at once instead of on a later turn of the loop, so posted work is finished when this
  // returns.
  void post_to_main(std::function<void()> fn) override { fn(); }
};

struct Answer : md::Responder {
  int count = 0;
  bool ok = false;
  std::string text;
  void resolve(std::string j) override { ++count, ok = true, text = std::move(j); }
  void reject(std::string m) override { ++count, ok = false, text = std::move(m); }
};

// Runs the main loop until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, int ms = 5000) {
  // A steady clock keeps the limit right even if the system time is changed during a test.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the time, so one that already holds succeeds without turning
  // the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Handles what is pending without blocking. The 2 ms sleep afterwards keeps the wait from
    // using a whole processor while still looking often.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  return true;
}

// The condition never holds, so the loop turns for the full time. This suits checks that something
// does not happen, where there is no event to wait for.
void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// Runs a command line without waiting for it, keeping the main loop turning meanwhile.
void run_async(const std::string& cmd) {
  // The ASSERT macros return from this function only, so a failure here is recorded but the
  // calling test goes on.
  GError* error = nullptr;
  gchar** argv = nullptr;
  // Splits the command by shell quoting rules, but no shell runs it, so pipes and redirections
  // don't work here.
  ASSERT_TRUE(g_shell_parse_argv(cmd.c_str(), nullptr, &argv, &error));
  GPid pid;
  // The child watch below needs G_SPAWN_DO_NOT_REAP_CHILD; without it GLib would reap the process
  // itself and the exit couldn't be watched.
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                            nullptr, nullptr, &pid, &error))
      << (error ? error->message : "");
  g_strfreev(argv);
  bool exited = false;
  g_child_watch_add(pid, [](GPid p, gint, gpointer d) {
    *static_cast<bool*>(d) = true;
    g_spawn_close_pid(p);
  }, &exited);
  // Returns once the process has ended, or fails after 10 seconds. Input steps written one after
  // another therefore happen in that order, and a button pressed by one command stays down for the
  // next.
  ASSERT_TRUE(pump_until([&] { return exited; }, 10000)) << cmd;
}

// Each test gets a new shell and a visible "main" window, while GTK is initialized once for the
// suite. Tests send commands through call() and then turn the main loop until the effect shows.
class GtkFacilities : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Physical pixels are checked at a scale factor of 2.
    g_setenv("GDK_SCALE", "2", TRUE);
    // GTK reads the scale while opening the display, so the variable has to be set before this.
    // The checking form returns false without a display instead of ending the program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
  }

  void SetUp() override {
    shell_ = std::make_unique<TestShell>();
    // The plugins are registered before the window is added, so "main" reaches them through the
    // stored observers.
    md::platform::register_plugins(*shell_, table_);
    main_ = shell_->add("main", 0, 0);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main_->window)); }));
    // Being mapped doesn't mean that all first events have been handled; the extra turns let them
    // pass before the test begins.
    pump_for(100);
  }
  void TearDown() override {
    // Gives up the key grabs while the shell and the window still exist, so that the next test
    // starts with no key held.
    call("plugin:global-shortcut|unregister_all", "{}");
    // Windows go before the shell, as in the program.
    main_.reset();
    // Takes the map away from the shell before clearing it, so a lookup made while a window is
    // being destroyed doesn't walk the map that is being emptied.
    auto windows = std::move(shell_->windows_);
    windows.clear();
    shell_.reset();
    pump_for(50);
  }

  // The calling window is looked up by its label at the time of the call, so a window has to be
  // added before it can be used as from. The Answer is shared and can be read again after the loop
  // has turned.
  std::shared_ptr<Answer> call(const std::string& key, const std::string& args, const std::string& from = "main") {
    auto a = std::make_shared<Answer>();
    md::Invocation inv;
    inv.command = key;
    inv.args = nlohmann::json::parse(args);
    inv.supplied.window = shell_->shell_window(from);
    inv.reply = md::Reply(a);
    EXPECT_TRUE(md::dispatch_command(table_, std::move(inv), pool_)) << key;
    return a;
  }

  std::string inner_size() { return call("plugin:window|inner_size", "{}")->text; }

  std::unique_ptr<TestShell> shell_;
  std::shared_ptr<TestWindow> main_;
  md::CommandTable table_;
  md::TaskPool pool_{1};
};

// The steps build on each other, so their order matters. A minimum of 450x650 raises the 400x600
// window to 900x1300 physical pixels, and a request for 300x300 stays there. With a maximum of
// 470x700, a request for 1000x1000 ends at 940x1400. Lifting a limit doesn't resize the window;
// the last step, 80 high, shows that the minimum is really gone.
TEST_F(GtkFacilities, SizesAndLimitsAreLogicalAndInnerSizeIsPhysical) {
  EXPECT_EQ(call("plugin:window|scale_factor", "{}")->text, "2.0");
  struct Step {
    const char* key;
    const char* args;
    const char* inner;  // inner size after the step, physical pixels
  } steps[] = {
      {"plugin:window|set_size", R"({"value":{"width":400,"height":600}})", R"({"width":800,"height":1200})"},
      {"plugin:window|set_min_size", R"({"value":{"width":450,"height":650}})", R"({"width":900,"height":1300})"},
      {"plugin:window|set_size", R"({"value":{"width":300,"height":300}})", R"({"width":900,"height":1300})"},
      {"plugin:window|set_max_size", R"({"value":{"width":470,"height":700}})", R"({"width":900,"height":1300})"},
      {"plugin:window|set_size", R"({"value":{"width":1000,"height":1000}})", R"({"width":940,"height":1400})"},
      {"plugin:window|set_min_size", R"({"value":null})", R"({"width":940,"height":1400})"},
      {"plugin:window|set_max_size", R"({"value":null})", R"({"width":940,"height":1400})"},
      {"plugin:window|set_size", R"({"value":{"width":320,"height":80}})", R"({"width":640,"height":160})"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.key) + " " + s.args);
    auto a = call(s.key, s.args);
    ASSERT_TRUE(a->ok) << a->text;
    // The new size is applied as the loop turns, after the command has answered, so it is polled
    // instead of read once.
    EXPECT_TRUE(pump_until([&] { return inner_size() == s.inner; }, 3000)) << inner_size();
  }
  // Each change of size reached the page as a resize notice in physical pixels.
  auto resized = main_->payloads_of(kResizedEvent);
  // back() on an empty list is undefined, so the test has to stop here if no notice came.
  ASSERT_FALSE(resized.empty());
  EXPECT_EQ(resized.back(), R"({"width":640,"height":160})");
}

TEST_F(GtkFacilities, FocusChangesReachTheWindowsOwnPage) {
  // Placed at logical 700, to the right of the 320 wide main window, so that the two don't
  // overlap.
  auto other = shell_->add("settings", 700, 0);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(other->window)); }));
  gtk_window_present(main_->window);
  ASSERT_TRUE(pump_until([&] {
    auto f = main_->payloads_of(kFocusChangedEvent);
    return !f.empty() && f.back() == "true";
  })) << "main never reported the focus";
  // Drops the notices from showing both windows and from the first focus change, so the checks
  // below see only what the next one causes.
  main_->events.clear();
  other->events.clear();
  gtk_window_present(other->window);
  ASSERT_TRUE(pump_until([&] {
    auto f = main_->payloads_of(kFocusChangedEvent);
    return !f.empty() && f.back() == "false";
  })) << "main never reported losing the focus";
  ASSERT_TRUE(pump_until([&] {
    auto f = other->payloads_of(kFocusChangedEvent);
    return !f.empty() && f.back() == "true";
  }));
  // Each page hears only of its own window.
  for (const auto& p : main_->payloads_of(kFocusChangedEvent)) EXPECT_EQ(p, "false");
}

// A window move has to continue a button press. With none held the command must report an error
// instead of answering as if a move had begun.
TEST_F(GtkFacilities, StartDraggingWithoutAHeldButtonFails) {
  auto a = call("plugin:window|start_dragging", "{}");
  EXPECT_FALSE(a->ok);
  EXPECT_NE(a->text.find("no mouse button is held"), std::string::npos);
}

TEST_F(GtkFacilities, StartDraggingMovesTheWindowWithThePointer) {
  gint x0 = 0, y0 = 0;
  gtk_window_get_position(main_->window, &x0, &y0);
  // Press on the page (physical pixels: scale 2), then ask for the drag while it is held.
  run_async("xdotool mousemove 100 100 mousedown 1");
  // The press has to be delivered to the window before the drag is requested, since the command
  // looks for a held button.
  pump_for(100);
  auto a = call("plugin:window|start_dragging", "{}");
  ASSERT_TRUE(a->ok) << a->text;
  // Ten separate moves, so the drag sees a path and not one jump. The last one, at d = 200, leaves
  // the pointer at 300,200.
  for (int d = 20; d <= 200; d += 20) run_async("xdotool mousemove " + std::to_string(100 + d) + " " + std::to_string(100 + d / 2));
  run_async("xdotool mouseup 1");
  gint x1 = 0, y1 = 0;
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_position(main_->window, &x1, &y1);
    // The pointer travels 200 physical pixels, which is 100 logical ones at scale 2, and window
    // positions are logical. 90 leaves room for movement lost at the start of the drag.
    return x1 - x0 >= 90;
  })) << "moved from " << x0 << "," << y0 << " to " << x1 << "," << y1;
  EXPECT_GT(y1, y0);
}

TEST_F(GtkFacilities, GlobalShortcutFiresPressedThenReleased) {
  auto a = call("plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+P"],"handler":3})");
  ASSERT_TRUE(a->ok) << a->text;
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", R"({"shortcut":"Control+Alt+P"})")->text, "true");
  run_async("xdotool key ctrl+alt+p");
  // Waits for both events before comparing, because the release may arrive on a later turn of the
  // loop than the press.
  ASSERT_TRUE(pump_until([&] { return main_->payloads_of(kShortcutEvent).size() >= 2; }));
  EXPECT_EQ(main_->payloads_of(kShortcutEvent),
            (std::vector<std::string>{R"({"id":3,"shortcut":"Control+Alt+P","state":"Pressed"})",
                                      R"({"id":3,"shortcut":"Control+Alt+P","state":"Released"})"}));
  // With CapsLock on the same key still fires (the lock variants are grabbed too).
  main_->events.clear();
  // Caps Lock is an extra modifier to X, and a grab matches only the exact modifier state. The
  // second Caps_Lock switches it off again for the tests that follow.
  run_async("xdotool key Caps_Lock ctrl+alt+p Caps_Lock");
  EXPECT_TRUE(pump_until([&] { return main_->payloads_of(kShortcutEvent).size() >= 2; }));
  // After unregistering, the key is no longer ours.
  call("plugin:global-shortcut|unregister_all", "{}");
  main_->events.clear();
  run_async("xdotool key ctrl+alt+p");
  // An event that must not come can't be waited for, so the loop runs for a fixed time before the
  // list is checked.
  pump_for(300);
  EXPECT_TRUE(main_->payloads_of(kShortcutEvent).empty());
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", R"({"shortcut":"Control+Alt+P"})")->text, "false");
}

// Sends one shortcut of each kind through the display, so the page's name, the parsed key and the
// key code that X reports all have to agree. The keys stay registered until teardown, so each row
// needs its own combination.
TEST_F(GtkFacilities, EachKeyClassFiresThroughItsGrab) {
  struct Case {
    const char* accelerator;  // as the page writes it
    const char* xdotool;      // the same keys as xdotool names them
  } cases[] = {
      {"Command+Shift+K", "super+shift+k"},
      {"Alt+F5", "alt+F5"},
      {"Control+Shift+]", "ctrl+shift+bracketright"},
      {"Alt+Backquote", "alt+grave"},
      {"Shift+ArrowUp", "shift+Up"},
      {"Control+Space", "ctrl+space"},
      {"Control+Alt+7", "ctrl+alt+7"},
  };
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    main_->events.clear();
    // The id is raised before use, so the first row registers 101. Different ids show that the
    // event belongs to this row's shortcut and not to an earlier one.
    auto a = call("plugin:global-shortcut|register",
                  std::string(R"({"shortcuts":[")") + c.accelerator + R"("],"handler":)" + std::to_string(++id) + "}");
    ASSERT_TRUE(a->ok) << a->text;
    run_async(std::string("xdotool key ") + c.xdotool);
    ASSERT_TRUE(pump_until([&] { return main_->payloads_of(kShortcutEvent).size() >= 2; }, 3000));
    auto got = ojson::parse(main_->payloads_of(kShortcutEvent).front());
    EXPECT_EQ(got["id"], id);
    EXPECT_EQ(got["state"], "Pressed");
  }
  // The same key without its modifiers is not the shortcut.
  main_->events.clear();
  // Command+Shift+K is still registered here, so a plain k tests that the modifiers are part of
  // the match.
  run_async("xdotool key k");
  pump_for(200);
  EXPECT_TRUE(main_->payloads_of(kShortcutEvent).empty());
}

// X lets only one client hold a given key and modifier combination. The refusal has to reach the
// caller as an error, and the key must not count as registered afterwards.
TEST_F(GtkFacilities, KeyHeldByAnotherClientAnswersAlreadyRegistered) {
  // A second X client grabs Control+Alt+K first.
  Display* other = XOpenDisplay(nullptr);
  // A second connection makes this a separate client to the X server, even though it is opened in
  // the same process.
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests; this waits until the server has handled the grab, so that it is in
  // place before the command tries for the same key.
  XSync(other, False);
  auto a = call("plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+K"],"handler":1})");
  EXPECT_FALSE(a->ok);
  EXPECT_NE(a->text.find("already registered"), std::string::npos) << a->text;
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", R"({"shortcut":"Control+Alt+K"})")->text, "false");
  // Once the other client lets go, the key can be had.
  XCloseDisplay(other);
  // Closing the connection releases its grabs on the server, and this leaves time for that before
  // the key is requested again.
  pump_for(100);
  EXPECT_TRUE(call("plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+K"],"handler":1})")->ok);
}

TEST_F(GtkFacilities, DropTargetAnnouncesInPhysicalPixelsToItsWindowOnly) {
  auto other = shell_->add("settings", 600, 0);
  // The target is looked up by its web view. Calling its methods directly tests the messages
  // without needing a pointer or a drag.
  DropTarget* t = DropTarget::of(main_->view);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(DropTarget::of(other->view), nullptr) << "the settings window takes no drops";
  t->enter({"/music/a.mp3", "/music/b c.flac"});
  // Positions go in as logical pixels and come out doubled: 10 and 20.5 become 20 and 41. The half
  // pixel has to survive until after the scaling.
  t->over(10, 20.5);
  t->leave();
  t->enter({"/music/a.mp3"});
  t->drop({"/music/a.mp3"}, 15, 30);
  EXPECT_EQ(main_->payloads_of(kDragDropEvent),
            (std::vector<std::string>{R"({"type":"enter","paths":["/music/a.mp3","/music/b c.flac"]})",
                                      R"({"type":"over","position":{"x":20,"y":41}})", R"({"type":"leave"})",
                                      R"({"type":"enter","paths":["/music/a.mp3"]})",
                                      R"({"type":"drop","paths":["/music/a.mp3"],"position":{"x":30,"y":60}})"}));
  EXPECT_TRUE(other->payloads_of(kDragDropEvent).empty());
}

// A drag source in another window of this process, offering two files.
void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer) {
  // The set covers three cases: an escaped space that must be decoded, a plain file path, and a
  // web address that must not appear among the paths. The null ends the list.
  const gchar* uris[] = {"file:///tmp/md%20drop/one.mp3", "file:///tmp/two.flac", "https://example.org/x.mp3", nullptr};
  gtk_selection_data_set_uris(sel, const_cast<gchar**>(uris));
}

// Goes through the whole X drag exchange with simulated pointer input. It checks both that the
// page hears of the files and that the web view doesn't open a dropped file itself.
TEST_F(GtkFacilities, RealFileDragReachesThePageAndTheViewDoesNotNavigate) {
  GtkWidget* src = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(src), FALSE);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 100, 100);
  gtk_container_add(GTK_CONTAINER(src), box);
  // Starts with no targets, and the next call adds the uri-list ones. Only the left button starts
  // the drag.
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_get), nullptr);
  gtk_window_move(GTK_WINDOW(src), 800, 0);
  gtk_widget_show_all(src);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(src); }));
  pump_for(200);
  // The view may have no address yet; a null is treated as an empty string here and in the
  // comparison at the end.
  const std::string uri_before = webkit_web_view_get_uri(main_->view) ? webkit_web_view_get_uri(main_->view) : "";

  // Window positions are logical; xdotool works in physical pixels (scale 2).
  run_async("xdotool mousemove 1700 100 mousedown 1");
  // The source covers physical x from 1600 to 1800, and the press is at 1700. Short steps first
  // carry the pointer past the distance GTK needs to start a drag; the longer ones then cross to
  // the main window, which spans 0 to 640.
  for (int x = 1680; x >= 1500; x -= 30) run_async("xdotool mousemove " + std::to_string(x) + " 110");
  for (int x = 1400; x >= 300; x -= 100) run_async("xdotool mousemove " + std::to_string(x) + " 200");
  pump_for(200);
  // One more small move over the target makes 300,210 the position the drop should report.
  run_async("xdotool mousemove 300 210");
  pump_for(200);
  run_async("xdotool mouseup 1");
  ASSERT_TRUE(pump_until([&] {
    for (const auto& p : main_->payloads_of(kDragDropEvent))
      if (p.find("\"drop\"") != std::string::npos) return true;
    return false;
  })) << "no drop arrived; events: " << main_->payloads_of(kDragDropEvent).size();

  auto events = main_->payloads_of(kDragDropEvent);
  EXPECT_EQ(events.front(), R"({"type":"enter","paths":["/tmp/md drop/one.mp3","/tmp/two.flac"]})");
  auto drop = ojson::parse(events.back());
  EXPECT_EQ(drop["type"], "drop");
  EXPECT_EQ(drop["paths"], ojson::parse(R"(["/tmp/md drop/one.mp3","/tmp/two.flac"])"));
  // Allows a few pixels of difference, since the position passes through logical pixels and back.
  EXPECT_NEAR(drop["position"]["x"].get<int>(), 300, 4);
  EXPECT_NEAR(drop["position"]["y"].get<int>(), 210, 4);
  // GTK signals a leave to the target just before a drop. The page must not hear of it, or it
  // would take the drop for a cancelled drag.
  for (const auto& p : events) EXPECT_EQ(p.find("\"leave\""), std::string::npos) << "a leave went out with the drop";
  // Loading would start on later turns of the loop, so the address is compared only after some
  // time has passed.
  pump_for(300);
  const char* uri_after = webkit_web_view_get_uri(main_->view);
  EXPECT_EQ(uri_after ? uri_after : "", uri_before);
  gtk_widget_destroy(src);
}

// Finds a dialog by its type, as the commands give no handle to the widget. Hidden windows are
// skipped, and if several match, the last in the list is returned. Only the list is freed; the
// widgets still belong to GTK.
GtkWidget* find_toplevel(GType type) {
  GList* list = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = list; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(list);
  return found;
}

// The command returns while the dialog is open, and the answer comes from the dialog's response.
// The test can therefore find the dialog, respond to it and wait for the count to reach 1, all on
// one thread.
TEST_F(GtkFacilities, DialogsAnswerLaterWithoutBlockingTheLoop) {
  auto ask = call("plugin:dialog|ask", R"({"message":"Delete the theme?","title":"Confirm","kind":"warning"})");
  EXPECT_EQ(ask->count, 0);
  GtkWidget* msg = nullptr;
  ASSERT_TRUE(pump_until([&] { return (msg = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(msg)), "Confirm");
  // Emits the same response signal as a click on the Yes button.
  gtk_dialog_response(GTK_DIALOG(msg), GTK_RESPONSE_YES);
  ASSERT_TRUE(pump_until([&] { return ask->count == 1; }));
  EXPECT_EQ(ask->text, "true");

  auto open = call("plugin:dialog|open",
                   R"({"options":{"title":"Select Music Tracks","multiple":true,"filters":[{"name":"Audio","extensions":["mp3"]}]}})");
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(pump_until([&] { return (chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  EXPECT_EQ(open->count, 0);
  // Cancelling is an ordinary outcome, answered with null and not with an error.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return open->count == 1; }));
  EXPECT_EQ(open->text, "null");

  // Closing the message dialog without an answer still answers (false).
  auto ask2 = call("plugin:dialog|ask", R"({"message":"Again?"})");
  ASSERT_TRUE(pump_until([&] { return (msg = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  // Destroys the dialog without a response of its own, so the pending request has to be answered
  // by the closing itself; otherwise the caller would wait forever.
  gtk_widget_destroy(msg);
  ASSERT_TRUE(pump_until([&] { return ask2->count == 1; }));
  EXPECT_EQ(ask2->text, "false");
}

}  // namespace
