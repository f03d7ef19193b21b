#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"

namespace {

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
    cv.wait_for(l, std::chrono::seconds(5), [&] { return answers > 0; });
  }
};

md::Invocation call(const std::string& name, const char* args, std::shared_ptr<Recorder> r) {
  md::Invocation inv;
  inv.command = name;
  inv.args = args ? nlohmann::json::parse(args) : nlohmann::json();
  inv.reply = md::Reply(r);
  return inv;
}

md::CommandTable table() {
  md::CommandTable t;
  t.add_value("play_track", [](const md::Args& a, const md::Supplied&) -> nlohmann::ordered_json {
    a.text("path");
    a.optional_f64("startTime");
    return nullptr;
  });
  t.add_value("get_parent_dir", [](const md::Args& a, const md::Supplied&) -> nlohmann::ordered_json {
    a.text("path");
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
  reply.resolve(nlohmann::ordered_json(1));
  reply.reject("late");
  EXPECT_EQ(r->answers, 1);
  EXPECT_TRUE(r->ok);
}
