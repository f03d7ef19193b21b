/*
 * Exercises command dispatch from call to answer: a table of small handlers is built, calls go
 * through md::dispatch_command with a Recorder as responder, and the tests check what the Recorder
 * saw. Commands registered without a run mode answer on the calling thread before dispatch
 * returns, so their tests read the Recorder at once. Task and Serial commands answer from other
 * threads, so their tests wait first. A Gate holds handlers inside their bodies, which lets the
 * last two tests check concurrency and order while work is known to be in flight.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"

namespace {

// Keeps the latest answer and counts how many came, so a second answer shows as a count of 2
// instead of silently replacing the first. The answering thread writes under mu; tests read the
// fields without it after an answer has come or while none is due.
struct Recorder : md::Responder {
  std::mutex mu;
  std::condition_variable cv;
  int answers = 0;
  bool ok = false;
  std::string text;
  std::thread::id thread;
  void resolve(std::string json_text) override { set(true, std::move(json_text)); }
  void reject(std::string message) override { set(false, std::move(message)); }
  void set(bool o, std::string t) {
    std::lock_guard l(mu);
    ++answers;
    ok = o;
    text = std::move(t);
    thread = std::this_thread::get_id();
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    // Gives up after five seconds, so a lost answer fails the checks that follow instead of
    // hanging the run. The predicate also covers an answer that came before the wait began.
    cv.wait_for(l, std::chrono::seconds(5), [&] { return answers > 0; });
  }
};

md::Invocation call(const std::string& name, const char* args, std::shared_ptr<Recorder> r) {
  md::Invocation inv;
  inv.command = name;
  // A null pointer gives a JSON null, which is not the same input as "{}", an empty object.
  inv.args = args ? nlohmann::json::parse(args) : nlohmann::json();
  inv.reply = md::Reply(r);
  return inv;
}

// The handlers read their arguments only to trigger the binding checks and drop the values. A
// missing text key fails the call, while startTime may be absent or null.
md::CommandTable table() {
  md::CommandTable t;
  t.add_value("play_track", [](const md::Args& a, const md::Supplied&) -> nlohmann::ordered_json {
    a.text("path");
    a.optional_f64("startTime");
    return nullptr;
  });
  t.add_value("get_parent_dir", [](const md::Args& a, const md::Supplied&) -> nlohmann::ordered_json {
    a.text("path");
    // This message reaches reject unchanged, whereas a binding failure is wrapped with the
    // argument and command names.
    throw md::CommandFailure("Could not determine parent directory");
  });
  t.add_value("get_playback_status", [](const md::Args&, const md::Supplied&) {
    nlohmann::ordered_json o;
    o["is_empty"] = true;
    o["is_paused"] = false;
    o["volume"] = 1.0;
    return o;
  });
  t.add_value("focus_window", [](const md::Args& a, const md::Supplied&) -> nlohmann::ordered_json {
    a.text("label");
    return nullptr;
  }, md::Runs::Task);
  return t;
}

}  // namespace

TEST(Dispatch, NamesMatchExactly) {
  auto t = table();
  md::TaskPool pool(1);
  // Near misses: wrong case, a trailing space, a prefix, nothing at all and one letter too many.
  // Each must return false and leave the reply unanswered; the not-found text comes from a
  // separate function.
  for (const char* name : {"Play_track", "play_track ", "play", "", "get_playback_statuss"}) {
    auto r = std::make_shared<Recorder>();
    EXPECT_FALSE(md::dispatch_command(t, call(name, "{}", r), pool)) << name;
    EXPECT_EQ(r->answers, 0);
  }
  EXPECT_EQ(md::command_not_found_message("Play_track"), "Command Play_track not found");
}

TEST(Dispatch, SyncAnswersValueFailureOrBindingMessage) {
  auto t = table();
  md::TaskPool pool(1);
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* text;
  };
  // Answers are compared as text, so key order and "1.0" rather than "1" both matter. Keys the
  // handler never asks for, such as "anything" and "endTime", are ignored, and a handler's nullptr
  // becomes "null".
  const Case cases[] = {
      {"get_playback_status", nullptr, true, R"({"is_empty":true,"is_paused":false,"volume":1.0})"},
      {"get_playback_status", R"({"anything":1})", true, R"({"is_empty":true,"is_paused":false,"volume":1.0})"},
      {"play_track", R"({"path":"/a.mp3"})", true, "null"},
      {"play_track", R"({"path":"/a.mp3","startTime":null,"endTime":null})", true, "null"},
      {"play_track", R"({})", false,
       "invalid args `path` for command `play_track`: command play_track missing required key path"},
      {"get_parent_dir", R"({"path":"/"})", false, "Could not determine parent directory"},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<Recorder>();
    EXPECT_TRUE(md::dispatch_command(t, call(c.name, c.args, r), pool));
    EXPECT_EQ(r->answers, 1) << c.name;
    EXPECT_EQ(r->ok, c.ok) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
    EXPECT_EQ(r->thread, std::this_thread::get_id());
  }
}

TEST(Dispatch, TaskCommandsAnswerFromAWorkerOnce) {
  auto t = table();
  md::TaskPool pool(2);
  auto r = std::make_shared<Recorder>();
  ASSERT_TRUE(md::dispatch_command(t, call("focus_window", R"({"label":"main"})", r), pool));
  r->wait();
  EXPECT_TRUE(r->ok);
  EXPECT_NE(r->thread, std::this_thread::get_id());

  // An argument failure in a Task handler must still come back as a reject, worded as it is for
  // commands that answer on the calling thread.
  auto bad = std::make_shared<Recorder>();
  ASSERT_TRUE(md::dispatch_command(t, call("focus_window", "{}", bad), pool));
  bad->wait();
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->text,
            "invalid args `label` for command `focus_window`: command focus_window missing required key label");
}

TEST(Dispatch, ReplyAnswersOnlyOnce) {
  auto r = std::make_shared<Recorder>();
  md::Reply reply(r);
  // The first answer wins: the late reject is dropped, so the count stays 1 and ok stays true.
  reply.resolve(nlohmann::ordered_json(1));
  reply.reject("late");
  EXPECT_EQ(r->answers, 1);
  EXPECT_TRUE(r->ok);
}

namespace {
// A gate a body waits at until the test opens it (or, so that a broken build fails
// instead of hanging, until a long guard passes).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  // Counts the caller before blocking and never counts it out again, so waiting means "have
  // arrived", not "are inside now". The wait gives up mu, which lets further callers arrive.
  void pass() {
    std::unique_lock l(mu);
    ++waiting;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [&] { return open; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};
}  // namespace

TEST(Dispatch, BusyWorkersDoNotHoldUpLaterTasks) {
  Gate gate;
  md::CommandTable t;
  t.add_value("long", [&](const md::Args&, const md::Supplied&) -> nlohmann::ordered_json {
    gate.pass();
    return "long";
  }, md::Runs::Task);
  t.add_value("short", [](const md::Args&, const md::Supplied&) -> nlohmann::ordered_json { return "short"; },
              md::Runs::Task);
  // Two workers to begin with and three long calls: all three can only be running if the pool adds
  // a worker.
  md::TaskPool pool(2, 8);
  std::vector<std::shared_ptr<Recorder>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_shared<Recorder>());
    ASSERT_TRUE(md::dispatch_command(t, call("long", nullptr, held.back()), pool));
  }
  gate.wait_for_waiters(3);  // more long calls than the pool started with, all running
  auto quick = std::make_shared<Recorder>();
  ASSERT_TRUE(md::dispatch_command(t, call("short", nullptr, quick), pool));
  quick->wait();
  {
    std::lock_guard l(gate.mu);
    EXPECT_FALSE(gate.open);
    EXPECT_EQ(gate.waiting, 3);
  }
  EXPECT_EQ(quick->answers, 1);
  EXPECT_EQ(quick->text, R"("short")");
  // Had the gate's guard run out, open would still be false and waiting still 3. Zero answers here
  // is what shows that the long calls were still blocked when the short one finished.
  for (auto& r : held) EXPECT_EQ(r->answers, 0);
  gate.release();
  for (auto& r : held) {
    r->wait();
    EXPECT_EQ(r->text, R"("long")");
  }
}

TEST(Dispatch, SerialCommandsRunOneAtATimeInCallOrder) {
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0}, most_running{0};
  md::CommandTable t;
  t.add_value("write", [&](const md::Args& a, const md::Supplied&) -> nlohmann::ordered_json {
    int now = ++running;
    int seen = most_running.load();
    // Raises most_running to now without overwriting a larger value: a failed exchange reloads
    // seen, and the loop ends once seen is at least now. Two overlapping writes would leave 2
    // here.
    while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
    }
    const int n = static_cast<int>(a.f64("n"));
    // Only write 0 blocks, so the other five queue up behind it.
    if (n == 0) gate.pass();
    {
      // If writes ever overlapped, the lock keeps the vector intact, so the test would fail by its
      // checks and not through a data race.
      std::lock_guard l(mu);
      order.push_back(n);
    }
    --running;
    return nullptr;
  }, md::Runs::Serial);
  t.add_value("read", [](const md::Args&, const md::Supplied&) -> nlohmann::ordered_json { return 1; },
              md::Runs::Task);
  md::TaskPool pool(2, 8);
  std::vector<std::shared_ptr<Recorder>> writes;
  for (int n = 0; n < 6; ++n) {
    writes.push_back(std::make_shared<Recorder>());
    // call() parses the text at once, so the string may go away at the end of the iteration.
    const std::string args = "{\"n\":" + std::to_string(n) + "}";
    ASSERT_TRUE(md::dispatch_command(t, call("write", args.c_str(), writes.back()), pool));
  }
  gate.wait_for_waiters(1);
  // The first write is held: a read still answers, and no later write has begun.
  auto read = std::make_shared<Recorder>();
  ASSERT_TRUE(md::dispatch_command(t, call("read", nullptr, read), pool));
  read->wait();
  EXPECT_EQ(read->answers, 1);
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i]->answers, 0) << i;
  EXPECT_EQ(running.load(), 1);
  gate.release();
  for (auto& w : writes) w->wait();
  for (auto& w : writes) EXPECT_EQ(w->answers, 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(most_running.load(), 1);
}
