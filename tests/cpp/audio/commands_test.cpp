/*
 * Runs the playback commands by name through the command table and checks both the answers they
 * give and the audio state they leave. Bridge owns the table, a one-thread pool, a fake app and an
 * audio state without a real track; call() builds an invocation, dispatches it and turns the
 * recorded reply into one string. The steps share one Bridge and run in order, so a status answer
 * shows the volume set just before it.
 */
#include <gtest/gtest.h>

#include "audio/sink.h"
#include "commands/playback/playback_commands.h"
#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"
#include "test_support.h"

namespace {

struct Answer : md::Responder {
  bool done = false, ok = false;
  std::string text;
  void resolve(std::string j) override { done = ok = true, text = std::move(j); }
  void reject(std::string m) override { done = true, ok = false, text = std::move(m); }
};

struct Bridge {
  Bridge() : state(md::make_audio_state(std::make_shared<md::audio::Sink>(44100, 2))) {
    md::register_playback_commands(table);
  }
  // Answers "ok:JSON" or "err:MESSAGE".
  std::string call(const std::string& name, const char* args = nullptr) {
    // The invocation is moved away below; this second reference keeps the answer readable
    // afterwards.
    auto a = std::make_shared<Answer>();
    md::Invocation inv;
    inv.command = name;
    // Missing arguments become JSON null, not an empty object, so the first step covers a call
    // without any.
    inv.args = args ? nlohmann::json::parse(args) : nlohmann::json();
    inv.supplied.app = &app;
    inv.supplied.state = state.get();
    inv.reply = md::Reply(a);
    if (!md::dispatch_command(table, std::move(inv), pool)) return "not found";
    // Nothing waits for the pool, so a command must have answered by the time the dispatch
    // returns.
    EXPECT_TRUE(a->done);
    return (a->ok ? "ok:" : "err:") + a->text;
  }
  md::CommandTable table;
  md::TaskPool pool{1};
  md::test::FakeApp app;
  std::shared_ptr<md::AudioState> state;
};

}  // namespace

TEST(PlaybackBridge, EqualizerVolumeAndTimeCommands) {
  Bridge b;
  struct Step {
    const char* command;
    const char* args;
    const char* answer;
  };
  for (const Step& s : std::vector<Step>{
           {"get_playback_status", nullptr, R"(ok:{"is_empty":true,"is_paused":false,"volume":1.0})"},
           {"get_audio_time", "{}", "ok:0.0"},
           {"set_volume", R"({"volume":1.5})", "ok:null"},
           {"get_playback_status", "{}", R"(ok:{"is_empty":true,"is_paused":false,"volume":1.5})"},
           {"set_volume", R"({"volume":0.7})", "ok:null"},
           {"get_playback_status", "{}", R"(ok:{"is_empty":true,"is_paused":false,"volume":0.7})"},
           {"update_eq", R"({"index":10,"gain":2.0})", "ok:null"},
           {"update_eq", R"({"index":9,"gain":0.5})", "ok:null"},
           {"update_eq", R"({"index":-1,"gain":0.5})",
            "err:invalid args `index` for command `update_eq`: invalid value: integer `-1`, expected u64"},
           {"update_eq", R"({"gain":0.5})",
            "err:invalid args `index` for command `update_eq`: command update_eq missing required key index"},
           {"update_eq", R"({"index":3})",
            "err:invalid args `gain` for command `update_eq`: command update_eq missing required key gain"},
           {"set_preamp", R"({"gain":0.25})", "ok:null"},
           {"toggle_eq", R"({"enabled":true})", "ok:null"},
           {"toggle_eq", R"({"enabled":1})",
            "err:invalid args `enabled` for command `toggle_eq`: invalid type: integer `1`, expected a boolean"},
       }) {
    EXPECT_EQ(b.call(s.command, s.args), s.answer) << s.command << " " << (s.args ? s.args : "");
  }
  // Index 10 was answered with ok yet must not touch these bands, which keep their initial 1.0.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ((*b.state->eq_gains)[i].load(), 1.0f) << i;
  EXPECT_EQ((*b.state->eq_gains)[9].load(), 0.5f);
  EXPECT_EQ(b.state->preamp_gain->load(), 0.25f);
  EXPECT_TRUE(b.state->eq_enabled->load());
  EXPECT_TRUE(b.app.events().empty());  // none of these emits

  // 66150 frames at 44100 Hz are 1.5 s; the count is in frames, not in samples of both channels.
  b.state->frames_played->store(66150);
  EXPECT_EQ(b.call("get_audio_time"), "ok:1.5");
  // A stored rate of 0 must not be divided by: 44100 stands in, so 22050 frames give 0.5 s.
  b.state->sample_rate->store(0);
  b.state->frames_played->store(22050);
  EXPECT_EQ(b.call("get_audio_time"), "ok:0.5");
}
