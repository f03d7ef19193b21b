/*
 * Drives the window event handler, the second-start handler and the delivery of launch files
 * through fake windows and a fake application, so no desktop is needed. The fakes record window
 * calls, emitted events and the exit code, which the tests then compare. A LaunchGate stands
 * between files and the main page: files are held until that page listens for "file-opened". The
 * last test runs delivery on its own thread with a sleep it controls, which is why the event list
 * has a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/launch_gate.h"
#include "lib/shell_routines.h"

namespace {

using md::platform::WindowEvent;

// A window whose focus state the test sets and whose calls are kept in order. The recorded calls
// all report failure, so a routine that stops at the first false would leave a shorter list than
// the tests expect.
struct FakeWindow : md::WindowHandle {
  std::string name;
  // An empty value plays a focus query that failed, which differs from a window known to have no
  // focus.
  std::optional<bool> focused = false;
  std::vector<std::string> calls;
  explicit FakeWindow(std::string n) : name(std::move(n)) {}
  std::string label() const override { return name; }
  std::optional<bool> is_focused() override { return focused; }
  std::optional<bool> is_always_on_top() override { return false; }
  bool set_always_on_top(bool) override { return true; }
  bool minimize() override { return record("minimize"); }
  bool unminimize() override { return record("unminimize"); }
  bool show() override { return record("show"); }
  bool set_focus() override { return record("set_focus"); }
  bool close() override { return record("close"); }
  std::optional<std::uintptr_t> native_handle() override { return std::nullopt; }
  bool record(const char* c) {
    calls.push_back(c);
    return false;  // failures must not stop the sequence
  }
};

// Stands in for the application. Only the event list is locked, since events may come from a
// delivery thread; the window list is filled before the code under test runs and is not changed
// after that.
struct FakeApp : md::AppHandle {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::shared_ptr<FakeWindow>> wins;
  std::optional<int> exit_code;

  void emit_json(std::string_view e, std::string payload) override {
    std::lock_guard l(mu);
    emitted.emplace_back(std::string(e), std::move(payload));
  }
  // Labels match exactly, with case, so "Main" does not find "main".
  std::shared_ptr<md::WindowHandle> window(std::string_view label) override {
    for (auto& w : wins)
      if (w->name == label) return w;
    return nullptr;
  }
  std::vector<std::shared_ptr<md::WindowHandle>> windows() override { return {wins.begin(), wins.end()}; }
  std::shared_ptr<md::WindowHandle> create_window(const md::WindowSpec&, std::string& e) override {
    e = "not here";
    return nullptr;
  }
  void exit(int code) override { exit_code = code; }
  // Runs the work at once on whichever thread posts it, so its effects are visible when the post
  // returns and no event loop is needed.
  void post_to_main(std::function<void()> fn) override { fn(); }
  // Hands out a copy made under the lock, so a test can look through it while another thread still
  // emits.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard l(mu);
    return emitted;
  }
};

TEST(WindowEvents, CloseOfMainEndsWithZeroOthersJustClose) {
  FakeApp app;
  auto main = std::make_shared<FakeWindow>("main");
  auto settings = std::make_shared<FakeWindow>("settings");
  // Differs from the main label in case only: closing it must not end the program.
  auto look_alike = std::make_shared<FakeWindow>("Main");
  app.wins = {main, settings, look_alike};

  md::handle_window_event(app, *settings, WindowEvent::CloseRequested);
  md::handle_window_event(app, *look_alike, WindowEvent::CloseRequested);
  EXPECT_FALSE(app.exit_code.has_value());
  md::handle_window_event(app, *main, WindowEvent::CloseRequested);
  // An empty optional is not equal to 0, so this also fails if no exit was requested.
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_TRUE(app.events().empty());
}

TEST(WindowEvents, FocusChangesTellWhetherTheApplicationStillHasTheFocus) {
  struct C {
    const char* what;
    WindowEvent event;
    std::optional<bool> main_focused, settings_focused;
    const char* payload;
  };
  // The payload is JSON text. On a loss the other windows count too: with settings focused, losing
  // main still gives "true". A failed query counts as not focused, yet does not hide a focused
  // window, as the last row shows.
  const C cases[] = {
      {"gain", WindowEvent::FocusGained, false, false, "true"},
      {"loss, nobody focused", WindowEvent::FocusLost, false, false, "false"},
      {"loss, settings already focused", WindowEvent::FocusLost, false, true, "true"},
      {"loss, a query fails", WindowEvent::FocusLost, std::nullopt, std::nullopt, "false"},
      {"loss, failed query and a focused window", WindowEvent::FocusLost, std::nullopt, true, "true"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto main = std::make_shared<FakeWindow>("main");
    auto settings = std::make_shared<FakeWindow>("settings");
    main->focused = c.main_focused;
    settings->focused = c.settings_focused;
    app.wins = {main, settings};
    md::handle_window_event(app, *main, c.event);
    auto ev = app.events();
    ASSERT_EQ(ev.size(), 1u) << c.what;
    EXPECT_EQ(ev[0].first, "app-focus-changed") << c.what;
    EXPECT_EQ(ev[0].second, c.payload) << c.what;
  }
}

TEST(SecondInstance, FilesWaitForTheMainPageAndMainComesToTheFront) {
  FakeApp app;
  auto main = std::make_shared<FakeWindow>("main");
  app.wins = {main};
  md::LaunchGate gate;

  md::on_second_instance(app, {"/usr/bin/melodrift", "/m/a b.mp3", "/m/c.flac"}, "/home", gate);
  EXPECT_TRUE(app.events().empty()) << "held until the main page listens";
  // The window comes forward at once even though the files are still held, and all three steps run
  // although each reports failure.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  gate.page_listens("settings", "file-opened");  // another window's listener does not count
  gate.page_listens("main", "time-update");
  EXPECT_TRUE(app.events().empty());
  gate.page_listens("main", "file-opened");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].second, R"(["/m/a b.mp3","/m/c.flac"])");

  // Once open, files go at once; a start without files sends nothing.
  md::on_second_instance(app, {"/usr/bin/melodrift", "x"}, "/", gate);
  // Neither a bare program path nor an empty argument list emits an event, but both still raise
  // the window.
  md::on_second_instance(app, {"/usr/bin/melodrift"}, "/", gate);
  md::on_second_instance(app, {}, "/", gate);
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[1].second, R"(["x"])");
  // Four starts with three window calls each make 12, counting the two starts that brought no
  // files.
  EXPECT_EQ(main->calls.size(), 12u);
}

// Only the first element is dropped. Options such as "-v" and empty strings stay in the list, and
// an empty list gives an empty result instead of reading past its end.
TEST(LaunchFiles, ListIsEverythingAfterTheProgramPath) {
  EXPECT_TRUE(md::launch_file_list({}).empty());
  EXPECT_TRUE(md::launch_file_list({"/bin/melodrift"}).empty());
  EXPECT_EQ(md::launch_file_list({"/bin/melodrift", "-v", "a b", ""}), (std::vector<std::string>{"-v", "a b", ""}));
}

// Delivery needs two things, the end of the delay and a listening main page, and they can come in
// either order. The loop runs both orders and expects exactly one event each time.
TEST(LaunchFiles, SentAfterTheDelayAndNeverBeforeTheMainPageListens) {
  for (bool listens_first : {false, true}) {
    SCOPED_TRACE(listens_first ? "page listens before the delay ends" : "page listens late");
    auto app = std::make_shared<FakeApp>();
    auto gate = std::make_shared<md::LaunchGate>();
    std::atomic<bool> slept{false};
    // Not atomic: the delivery thread writes it and this thread reads it only after join(), which
    // orders the two.
    std::chrono::nanoseconds asked{0};
    std::mutex step;
    step.lock();  // the driven sleep returns when the test unlocks it
    md::SleepFn sleep = [&](std::chrono::nanoseconds d) {
      asked = d;
      std::lock_guard l(step);
      slept = true;
    };
    // The thread gets copies of its arguments, but the copied sleep still refers to locals of this
    // loop round, so the thread must be joined before the round ends.
    std::thread t(md::deliver_launch_files, app, std::vector<std::string>{"a b.mp3", "c"}, gate, sleep);
    if (listens_first) gate->page_listens("main", "file-opened");
    // Gives an event sent too early time to show up. A slow machine cannot make this check fail,
    // since the delivery thread is held in the sleep until the mutex is unlocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(app->events().empty()) << "nothing before the delay";
    step.unlock();
    if (!listens_first) {
      while (!slept) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(app->events().empty()) << "nothing before the page listens";
      gate->page_listens("main", "file-opened");
    }
    t.join();
    // The real delay is checked from the value asked for, so the test never waits the 1500 ms
    // itself.
    EXPECT_EQ(asked, std::chrono::milliseconds(1500));
    auto ev = app->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "file-opened");
    EXPECT_EQ(ev[0].second, R"(["a b.mp3","c"])");
  }
}

}  // namespace
