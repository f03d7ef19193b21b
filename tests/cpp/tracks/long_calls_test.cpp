// File commands run on the worker pool: a scan held open at one of its files leaves the
// caller's thread free and every other call answering.
#include <condition_variable>
#include <mutex>
#include <set>

#include "commands/playlist/commands.h"
#include "fixtures.h"
#include "lib/bridge/task_pool.h"
#include "metadata/track.h"

namespace md::testing {
namespace {

// An answer that a worker gives and the test thread waits for. The lock covers the text as well as
// the flag, so once wait() or done() has returned true the other fields can be read without it.
struct Answer : Responder {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false, ok = false;
  std::string text;
  void resolve(std::string t) override { set(true, std::move(t)); }
  void reject(std::string t) override { set(false, std::move(t)); }
  void set(bool o, std::string t) {
    std::lock_guard l(mu);
    answered = true, ok = o, text = std::move(t);
    cv.notify_all();
  }
  // False means that 30 s went by without an answer, so a lost reply fails the test instead of
  // hanging it.
  bool wait() {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return answered; });
  }
  bool done() {
    std::lock_guard l(mu);
    return answered;
  }
};

// Holds every reader that reaches one of its files until released. The guard only turns
// a hang into a failure.
struct HeldFiles {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> held;
  int waiting = 0;
  bool released = false;
  // Called on the worker that is about to read the file. A path that is not held passes straight
  // through. The wait gives up the lock, so several readers can be parked here together, and after
  // release() a later reader finds the condition already true.
  void before_read(const std::string& path) {
    std::unique_lock l(mu);
    if (!held.count(path)) return;
    ++waiting;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(30), [&] { return released; });
  }
  // Counts arrivals, not readers still parked: the counter never goes down.
  bool wait_for_waiters(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
};

// The answer is shared between the reply and the caller, so either may let go of it first. No
// application handle is supplied.
std::shared_ptr<Answer> send(const CommandTable& t, TaskPool& pool, const std::string& name, const nlohmann::json& args) {
  auto a = std::make_shared<Answer>();
  Invocation inv;
  inv.command = name;
  inv.args = args;
  inv.reply = Reply(a);
  EXPECT_TRUE(dispatch_command(t, std::move(inv), pool)) << name;
  return a;
}

// Shows that calls are answered while two scans are stuck, and that the stuck scans finish with
// their normal result once released.
TEST(FileCommandsOnWorkers, ScansHeldOpenLeaveOtherCallsAnswering) {
  fs::path dir = scratch_dir();
  std::vector<std::string> folders;
  for (const char* sub : {"one", "two", "three"}) {
    fs::create_directories(dir / sub);
    for (int i = 0; i < 6; ++i) make_audio("mp3", dir / sub / ("t" + std::to_string(i) + ".mp3"));
    folders.push_back((dir / sub).string());
  }
  // Declared before the pool, and so destroyed after it: a worker still parked when an ASSERT
  // leaves the test early has its lock and condition until the pool has ended.
  HeldFiles files;
  files.held = {(dir / "one" / "t3.mp3").string(), (dir / "two" / "t1.mp3").string()};
  TrackFileOptions options;
  options.scan.before_read = [&](const std::string& p) { files.before_read(p); };
  CommandTable t;
  register_track_file_commands(t, options);
  bool main_answered = false;
  // Registered as a command that runs on the calling thread, so a plain bool is enough and can be
  // checked as soon as send() returns.
  t.add_value("get_playback_status", [&](const Args&, const Supplied&) -> nlohmann::ordered_json {
    main_answered = true;
    return {{"is_empty", true}};
  });

  TaskPool pool(2, 8);  // as the program makes it
  // Two scans hold both of the pool's first workers.
  auto one = send(t, pool, "scan_tracks", {{"paths", {folders[0]}}});
  auto two = send(t, pool, "scan_directory", {{"path", folders[1]}});
  // Without this wait the calls below could be served before the scans reach their held files, and
  // the test would prove nothing.
  ASSERT_TRUE(files.wait_for_waiters(2));

  // The caller's thread is free: a main-thread command answers at once.
  auto status = send(t, pool, "get_playback_status", nlohmann::json::object());
  EXPECT_TRUE(main_answered);
  EXPECT_TRUE(status->done());
  // Short file calls and a third scan still answer while both scans wait.
  auto parent = send(t, pool, "get_parent_dir", {{"path", folders[0] + "/t0.mp3"}});
  auto meta = send(t, pool, "get_track_metadata", {{"path", folders[2] + "/t0.mp3"}});
  // The third folder has no held file, so this scan can finish while both first workers are
  // parked; it has to be served by a further worker.
  auto three = send(t, pool, "scan_directory", {{"path", folders[2]}});
  ASSERT_TRUE(parent->wait() && meta->wait() && three->wait());
  EXPECT_EQ(parent->text, nlohmann::json(folders[0]).dump());
  EXPECT_TRUE(meta->ok) << meta->text;
  ASSERT_TRUE(three->ok) << three->text;
  EXPECT_EQ(nlohmann::json::parse(three->text).size(), 6u);
  // Still unanswered at this point, so the answers above did not come from the scans having ended
  // early.
  EXPECT_FALSE(one->done());
  EXPECT_FALSE(two->done());

  files.release();
  ASSERT_TRUE(one->wait() && two->wait());
  // Answered as an unheld call on the calling thread answers.
  Commands plain;
  // The texts are compared whole, so the order of the tracks within a scan counts too.
  EXPECT_EQ(one->text, plain.call("scan_tracks", {{"paths", {folders[0]}}}).text);
  EXPECT_EQ(two->text, plain.call("scan_directory", {{"path", folders[1]}}).text);
}

// One log for events and answers, in the order they happen.
struct Log : AppHandle {
  std::mutex mu;
  std::vector<std::string> lines;
  // Called from worker threads, hence the lock; the order of the lines is the order in which
  // callers got it.
  void add(std::string line) {
    std::lock_guard l(mu);
    lines.push_back(std::move(line));
  }
  void emit_json(std::string_view event, std::string payload) override {
    // Keeps only the event's name and the track name from its payload, for example
    // "metadata-updated Take 0", so that the expected lines can be written by hand.
    add(std::string(event) + " " + nlohmann::json::parse(payload).value("name", ""));
  }
  std::shared_ptr<WindowHandle> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<WindowHandle>> windows() override { return {}; }
  std::shared_ptr<WindowHandle> create_window(const WindowSpec&, std::string& error) override {
    error = "no windows in tests";
    return nullptr;
  }
  void exit(int) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
};

// Logs before it marks the call as answered, so a test that has seen wait() return finds the line
// in the log. A rejected call adds no line.
struct LoggedAnswer : Answer {
  Log* log = nullptr;
  std::string name;
  void resolve(std::string t) override {
    log->add("answer " + name);
    Answer::resolve(std::move(t));
  }
};

// Six saves of the same file are sent without waiting in between. If two workers took them side by
// side, the log would show their lines out of step.
TEST(FileCommandsOnWorkers, SavesKeepTheirCallOrderAndEachEventComesBeforeItsAnswer) {
  fs::path dir = scratch_dir();
  const fs::path song = dir / "song.mp3";
  make_audio("mp3", song);
  CommandTable t;
  register_track_file_commands(t);
  // Stands before the pool so that it outlives the workers that write to it.
  Log log;
  TaskPool pool(2, 8);
  std::vector<std::shared_ptr<LoggedAnswer>> answers;
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "Take " + std::to_string(i);
    auto a = std::make_shared<LoggedAnswer>();
    a->log = &log;
    a->name = name;
    answers.push_back(a);
    Invocation inv;
    inv.command = "save_track_metadata";
    inv.args = {{"path", song.string()},
                {"update", nlohmann::json::parse(track_to_json(Track{.path = song.string(), .name = name}).dump())}};
    inv.supplied.app = &log;
    inv.reply = Reply(a);
    ASSERT_TRUE(dispatch_command(t, std::move(inv), pool));
    expected.push_back("metadata-updated " + name);
    expected.push_back("answer " + name);
  }
  for (auto& a : answers) {
    ASSERT_TRUE(a->wait());
    EXPECT_TRUE(a->ok) << a->text;
  }
  // Read without the lock: the answers have all arrived, and an answer's line is logged after its
  // event and before wait() can return.
  EXPECT_EQ(log.lines, expected);
  // The file itself must also hold the last save sent, not merely the last one to be logged.
  EXPECT_EQ(probe_tags(song)["title"], "Take 5");
}

}  // namespace
}  // namespace md::testing
