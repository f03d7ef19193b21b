// The playback commands through the bridge, with real files rendered by the sink.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/notifier.h"
#include "audio/output/device.h"
#include "audio/sink.h"
#include "commands/playback/playback_commands.h"
#include "fixtures.h"
#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"
#include "test_support.h"

using md::test::FakeApp;

namespace {

constexpr std::uint32_t kRate = 44100;

// Keeps the reply to one command so that it can be examined after the dispatch.
struct Answer : md::Responder {
  bool done = false, ok = false;
  std::string text;
  void resolve(std::string j) override { done = ok = true, text = std::move(j); }
  void reject(std::string m) override { done = true, ok = false, text = std::move(m); }
};

// A whole player in one object: commands go in through call(), and audio comes out only when a
// test pulls it, so the test decides how far playback gets. The order of the members matters:
// `state` is built from `sink`, so `sink` must be declared before it.
struct Player {
  Player() : device(kRate, 2), sink(std::make_shared<md::audio::Sink>(kRate, 2)), state(md::make_audio_state(sink)) {
    device.start(sink.get());
    md::register_playback_commands(table);
  }
  ~Player() {
    md::audio::TrackNotifier::instance().flush();  // nothing may reach `app` after it is gone
    // The device was started with a plain pointer to the sink, and the members are destroyed after
    // this body, so it has to be stopped here.
    device.stop();
  }
  // Runs one command and folds the reply into a string: "ok:" plus the JSON result, or "err:" plus
  // the message. The reply is read as soon as the dispatch returns, so this suits commands that
  // have answered by then.
  std::string call(const std::string& name, const std::string& args = "{}") {
    auto a = std::make_shared<Answer>();
    md::Invocation inv;
    inv.command = name;
    inv.args = nlohmann::json::parse(args);
    inv.supplied.app = &app;
    inv.supplied.state = state.get();
    inv.reply = md::Reply(a);
    if (!md::dispatch_command(table, std::move(inv), pool)) return "not found";
    return (a->ok ? "ok:" : "err:") + a->text;
  }
  std::vector<float> pull(std::size_t frames) { return device.pull(frames, 1024); }
  std::vector<std::string> track_events() {
    // Flushing first delivers the notices still under way. The list covers everything since the
    // last clear_events(), in order of arrival.
    md::audio::TrackNotifier::instance().flush();
    std::vector<std::string> out;
    for (auto& n : app.names())
      if (n.rfind("track-", 0) == 0) out.push_back(n);
    return out;
  }
  std::optional<std::string> current_path() { return state->current_path->get(); }
  void clear_events() {
    // Without the flush, a notice from before the call could arrive after the clear and be counted
    // as new.
    md::audio::TrackNotifier::instance().flush();
    app.clear();
  }

  md::audio::TestDevice device;
  std::shared_ptr<md::audio::Sink> sink;
  std::shared_ptr<md::AudioState> state;
  FakeApp app;
  md::CommandTable table;
  md::TaskPool pool{1};
};

std::string play_args(const std::string& path) { return nlohmann::json{{"path", path}}.dump(); }
std::string seek_args(double s) { return nlohmann::json{{"seconds", s}}.dump(); }

// 110,250 frames are 2.5 s. The samples are made once and serve both as the content of the files
// and as the reference for what is heard.
const std::vector<std::int16_t>& noise() {
  static const auto s = md::test::noise_s16(110250, 11);
  return s;
}
std::string noise_file(const char* format) {
  return md::test::encode(std::string("play_") + format, noise(), kRate, 2, md::test::format(format));
}
std::string short_file(double seconds, const char* format = "wav") {
  auto s = md::test::noise_s16(static_cast<std::size_t>(seconds * kRate), 21);
  // The length in milliseconds is part of the name, because fixtures are reused by name: 0.3 s
  // gives "short_300".
  return md::test::encode("short_" + std::to_string(static_cast<int>(seconds * 1000)), s, kRate, 2,
                          md::test::format(format));
}

// Index of the first frame with a non-zero sample on either channel, or the number of frames if
// all are silent.
std::size_t first_sound(const std::vector<float>& v) {
  std::size_t i = 0;
  while (2 * i + 1 < v.size() && v[2 * i] == 0.0f && v[2 * i + 1] == 0.0f) ++i;
  return i;
}

// Sum of absolute values on one channel over the frames from `from` up to but not including `to`;
// `v` must hold at least `to` frames.
double energy(const std::vector<float>& v, std::size_t ch, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to; ++i) e += std::fabs(v[2 * i + ch]);
  return e;
}

// Finds by how many frames `got` is displaced against `src`. For each shift it multiplies the two
// signals sample by sample and adds up; the sum peaks where they line up. 0 means the audio is
// where it should be. This works for lossy formats, whose samples never match exactly.
int best_offset(const std::vector<float>& got, std::size_t got_from, const std::vector<float>& src, std::int64_t at,
                int range, std::size_t frames) {
  double best = -1e300;
  int best_o = 0;
  for (int o = -range; o <= range; ++o) {
    double s = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      std::int64_t j = at + o + static_cast<std::int64_t>(i);
      std::size_t g = got_from + i;
      // Frames outside either buffer are left out, so a window at the edge just compares fewer of
      // them.
      if (j < 0 || static_cast<std::size_t>(2 * j + 1) >= src.size() || 2 * g + 1 >= got.size()) continue;
      s += got[2 * g] * src[2 * j] + got[2 * g + 1] * src[2 * j + 1];
    }
    // Ties keep the earliest shift. Pure silence therefore gives -range and cannot pass for a
    // match at 0.
    if (s > best) best = s, best_o = o;
  }
  return best_o;
}

}  // namespace

TEST(Gapless, ConsecutiveCutsJoinSampleExactly) {
  // None of these lengths is a multiple of 1024 or of the 1152 samples in an MP3 frame, so
  // encoders must pad the last block, and the padding has to be removed for the joins to fit.
  const std::size_t cuts[] = {44100 + 317, 30001, 25000};
  const std::size_t total = cuts[0] + cuts[1] + cuts[2];
  const auto whole = md::test::noise_s16(total, 99);
  const auto whole_f = md::test::to_float(whole);
  for (const auto& f : md::test::formats()) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> paths;
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      // Offsets count frames while the vector holds interleaved samples, hence the factor 2.
      std::vector<std::int16_t> part(whole.begin() + 2 * at, whole.begin() + 2 * (at + cuts[i]));
      paths.push_back(md::test::encode(std::string("cut") + std::to_string(i) + "_" + f.name, part, kRate, 2, f));
      at += cuts[i];
    }
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(paths[0])), "ok:null");
    ASSERT_EQ(p.call("prequeue_next_track", play_args(paths[1])), "ok:null");
    ASSERT_EQ(p.call("prequeue_next_track", play_args(paths[2])), "ok:null");
    // The length includes the playing track as well as the two queued ones.
    EXPECT_EQ(p.sink->len(), 3u);
    // The extra 8192 frames show that only silence follows the last track.
    auto out = p.pull(total + 8192);
    EXPECT_EQ(p.sink->len(), 0u);
    // Walks back over the trailing silence; what remains is the joined length, so one frame too
    // many or too few would show.
    std::size_t last = out.size() / 2;
    while (last > 0 && out[2 * (last - 1)] == 0.0f && out[2 * (last - 1) + 1] == 0.0f) --last;
    EXPECT_EQ(last, total) << "joined length";
    if (f.lossless) {
      EXPECT_TRUE(std::equal(whole_f.begin(), whole_f.end(), out.begin())) << "samples differ";
    } else {
      // No silent frames were added anywhere, and each track starts exactly where it should.
      std::size_t silent = 0;
      for (std::size_t i = 0; i < total; ++i) silent += out[2 * i] == 0.0f && out[2 * i + 1] == 0.0f;
      EXPECT_EQ(silent, 0u);
      // Each window begins right at a join, and the last one covers the final 4096 frames, so a
      // shift that built up over the tracks would show there.
      EXPECT_EQ(best_offset(out, cuts[0], whole_f, static_cast<std::int64_t>(cuts[0]), 600, 4096), 0);
      EXPECT_EQ(best_offset(out, cuts[0] + cuts[1], whole_f, static_cast<std::int64_t>(cuts[0] + cuts[1]), 600, 4096), 0);
      EXPECT_EQ(best_offset(out, total - 4096, whole_f, static_cast<std::int64_t>(total - 4096), 600, 4096), 0);
    }
    // Each track is under 5 s: its near-end notice comes at its first sample, after the
    // previous track's end, in the order the audio produced them.
    EXPECT_EQ(p.track_events(),
              (std::vector<std::string>{"track-ending-soon", "track-finished", "track-ending-soon", "track-finished",
                                        "track-ending-soon", "track-finished"}));
    // The last track stays current after it has ended.
    EXPECT_EQ(p.current_path(), paths[2]);
  }
}

TEST(Seeking, PositionAndAudioAgreeAfterASeekWhilePlaying) {
  const auto src = md::test::to_float(noise());
  for (const char* name : {"wav", "flac", "mp3", "aac", "vorbis"}) {
    SCOPED_TRACE(name);
    const bool lossless = md::test::format(name).lossless;
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(noise_file(name))), "ok:null");
    // A tenth of a second is played first, so the seeks meet a track that is already sounding.
    p.pull(4410);
    for (double t : {1.2345678, 0.25, 2.0}) {
      ASSERT_EQ(p.call("seek_track", seek_args(t)), "ok:null");
      // The requested time is reported as soon as the command returns, before any audio is pulled.
      EXPECT_EQ(p.state->current_time->load(), t);
      auto out = p.pull(8192);
      const auto target = static_cast<std::uint64_t>(std::floor(t * kRate));
      // The counter moves in blocks of 512 frames after it took the landing frame.
      std::uint64_t fp = p.state->frames_played->load();
      EXPECT_GE(fp, target);
      EXPECT_LE(fp, target + 8192);
      // A block is 1024 samples, which is 512 stereo frames. For t = 0.25 the landing frame is
      // 11025, and the counter can then read 11025, 11537, 12049 and so on.
      EXPECT_EQ((fp - target) % 512, 0u);
      // 44100 / 25 = 1764 frames, or 40 ms. A seek during playback fades in over this stretch, so
      // samples are compared only after it.
      const std::size_t fade = kRate / 25;
      if (lossless) {
        EXPECT_TRUE(std::equal(out.begin() + 2 * fade, out.end(), src.begin() + 2 * (target + fade)));
      } else {
        EXPECT_EQ(best_offset(out, fade, src, static_cast<std::int64_t>(target + fade), 1000, 4096), 0);
      }
    }
  }
}

TEST(Seeking, FractionalPositionsNeverSwapTheChannels) {
  // With sound on the left only, a landing that is off by one sample instead of a whole frame
  // would put the sine on the right.
  auto s16 = md::test::left_only_s16(88200, kRate);
  for (const char* name : {"wav", "mp3"}) {
    SCOPED_TRACE(name);
    std::string path = md::test::encode(std::string("left_only_") + name, s16, kRate, 2, md::test::format(name));
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(path)), "ok:null");
    p.pull(1000);
    struct Step {
      double t;
      bool paused;
    };
    // 0.1234567 s is 5444.44 frames or 10,888.88 samples. Rounding the samples would give 10,889,
    // an odd index that belongs to the right channel, so the position has to be cut to whole
    // frames first.
    for (const Step& s : std::vector<Step>{{0.1234567, false}, {1.0 / 3.0, false}, {0.7777777, true}, {0.5000113, true}}) {
      ASSERT_EQ(p.call("set_playback_state", s.paused ? R"({"play":false})" : R"({"play":true})"), "ok:null");
      ASSERT_EQ(p.call("seek_track", seek_args(s.t)), "ok:null");
      if (s.paused) {
        // A paused seek sets the counter within the command itself, with no audio pulled in
        // between.
        EXPECT_EQ(p.state->frames_played->load(), static_cast<std::uint64_t>(std::floor(s.t * kRate)));
        ASSERT_EQ(p.call("set_playback_state", R"({"play":true})"), "ok:null");
      }
      auto out = p.pull(20000);
      // Starts at frame 2000, beyond the 1764 frames of the fade-in.
      double left = energy(out, 0, 2000, 20000), right = energy(out, 1, 2000, 20000);
      // A half-scale sine averages about 0.32 in absolute value, so 18,000 frames sum to roughly
      // 5700. The right side is allowed a thousandth of the left because MP3 does not keep silence
      // exact.
      EXPECT_GT(left, 1000.0) << s.t;
      EXPECT_LT(right, left * 1e-3) << s.t;
    }
  }
}

TEST(PlaybackCommands, EdgeCases) {
  const std::string a = noise_file("wav");
  const std::string b = short_file(0.3);
  const std::string missing = md::test::fixture_dir() + "/no_such_track.mp3";
  const auto src = md::test::to_float(noise());

  {
    SCOPED_TRACE("seek before any track, playing and paused");
    Player p;
    EXPECT_EQ(p.call("seek_track", seek_args(1)), "err:Cannot seek right now");
    EXPECT_EQ(p.call("set_playback_state", R"({"play":false})"), "ok:null");
    // Pausing does not help here, since there is no current track to open again.
    EXPECT_EQ(p.call("seek_track", seek_args(1)), "err:Cannot seek right now");
    EXPECT_EQ(p.call("get_audio_time"), "ok:0.0");
  }
  {
    SCOPED_TRACE("seek after the end while playing, then paused");
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(b)), "ok:null");
    // One second is more than the 0.3 s track, so the sink runs empty.
    p.pull(kRate);
    EXPECT_EQ(p.sink->len(), 0u);
    EXPECT_EQ(p.call("seek_track", seek_args(0.1)), "err:Cannot seek right now");
    EXPECT_EQ(p.call("set_playback_state", R"({"play":false})"), "ok:null");
    // The same seek succeeds once paused, because a paused seek opens the current track anew and
    // does not need one in the sink.
    EXPECT_EQ(p.call("seek_track", seek_args(0.1)), "ok:null");
    EXPECT_TRUE(p.sink->is_paused());
    EXPECT_EQ(p.sink->len(), 1u);
    // 0.1 s is frame 4410, and the time is given as that frame divided by the rate.
    EXPECT_EQ(p.state->current_time->load(), 4410.0 / kRate);
  }
  {
    SCOPED_TRACE("paused seek rebuilds the track and drops the queue");
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(a)), "ok:null");
    ASSERT_EQ(p.call("prequeue_next_track", play_args(b)), "ok:null");
    p.pull(2000);
    ASSERT_EQ(p.call("set_playback_state", R"({"play":false})"), "ok:null");
    p.clear_events();
    EXPECT_EQ(p.call("seek_track", seek_args(1.5)), "ok:null");
    EXPECT_TRUE(p.sink->is_paused());
    EXPECT_EQ(p.sink->len(), 1u);
    EXPECT_EQ(p.state->current_time->load(), 1.5);
    // The rebuild is announced by one status event, and the track it cut off sends no notice.
    ASSERT_EQ(p.app.events().size(), 1u);
    EXPECT_EQ(p.app.events()[0].payload, R"({"is_empty":false,"is_paused":true,"volume":1.0})");
    // No fade after a rebuild: the audio resumes at 1.5 s exactly.
    auto silent = p.pull(500);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return x == 0.0f; }));
    ASSERT_EQ(p.call("set_playback_state", R"({"play":true})"), "ok:null");
    auto out = p.pull(kRate);
    std::size_t start = first_sound(out);
    EXPECT_LE(start, p.sink->control_period());  // play() takes effect at the next check
    // 1.5 s is frame 66,150. The comparison begins at the first audible frame, so it holds
    // wherever within the control period playback resumed.
    EXPECT_TRUE(std::equal(out.begin() + 2 * start, out.begin() + 2 * (start + 1000), src.begin() + 2 * 66150));
    // Two more seconds go far beyond the end of the track; a queued track that had survived would
    // have played here.
    p.pull(kRate * 2);
    EXPECT_EQ(p.sink->len(), 0u);  // the queued track went with the rebuild
    EXPECT_EQ(p.current_path(), a);
  }
  {
    SCOPED_TRACE("a paused seek beyond the end is refused: the position stays where the audio is");
    Player p;
    ASSERT_EQ(p.call("preload_track", play_args(a)), "ok:null");
    // The track lasts 2.5 s. The command still answers ok, so only the unchanged position and
    // audio show that nothing moved.
    EXPECT_EQ(p.call("seek_track", seek_args(100.0)), "ok:null");
    EXPECT_EQ(p.state->frames_played->load(), 0u);
    EXPECT_EQ(p.state->current_time->load(), 0.0);
    ASSERT_EQ(p.call("set_playback_state", R"({"play":true})"), "ok:null");
    auto out = p.pull(2000);
    std::size_t start = first_sound(out);
    EXPECT_LE(start, p.sink->control_period());
    EXPECT_TRUE(std::equal(out.begin() + 2 * start, out.begin() + 2 * (start + 1000), src.begin()));
  }
  {
    SCOPED_TRACE("play_track on a missing file");
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(a)), "ok:null");
    p.pull(1000);
    p.clear_events();
    EXPECT_EQ(p.call("play_track", play_args(missing)), "err:No such file or directory");
    // The old track is gone and the missing path is already current when the error comes back: a
    // failed play_track does not restore what was playing.
    EXPECT_EQ(p.sink->len(), 0u);
    EXPECT_TRUE(p.sink->is_paused());
    EXPECT_EQ(p.current_path(), missing);
    EXPECT_EQ(p.app.count("playback-status"), 0);
    EXPECT_TRUE(p.track_events().empty());  // a track cut off by play_track announces no end
  }
  {
    SCOPED_TRACE("a failing prequeue leaves the playing track alone");
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(a)), "ok:null");
    auto before = p.pull(1000);
    EXPECT_EQ(p.call("prequeue_next_track", play_args(missing)), "err:No such file or directory");
    EXPECT_EQ(p.sink->len(), 1u);
    EXPECT_EQ(p.current_path(), a);
    auto after = p.pull(1000);
    // 1000 frames were pulled before the failed call, so playback must go on at sample 2000 with
    // nothing lost or repeated.
    EXPECT_TRUE(std::equal(after.begin(), after.end(), src.begin() + 2000));
  }
  {
    SCOPED_TRACE("prequeue on an empty, playing sink starts at once and becomes current at its first sample");
    Player p;
    ASSERT_EQ(p.call("prequeue_next_track", play_args(a)), "ok:null");
    // Queueing alone does not set the current path; that happens when audio is pulled.
    EXPECT_FALSE(p.current_path().has_value());
    auto out = p.pull(100);
    EXPECT_EQ(p.current_path(), a);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), src.begin()));
  }
  {
    SCOPED_TRACE("binding failures change nothing");
    Player p;
    // The arguments are checked before the command acts, so neither the path nor the event list
    // changes. The whole message is compared, which pins its exact wording.
    EXPECT_EQ(p.call("play_track", R"({"startTime":1})"),
              "err:invalid args `path` for command `play_track`: command play_track missing required key path");
    EXPECT_EQ(p.call("seek_track", R"({"seconds":"x"})"),
              "err:invalid args `seconds` for command `seek_track`: invalid type: string \"x\", expected f64");
    EXPECT_FALSE(p.current_path().has_value());
    EXPECT_EQ(p.app.events().size(), 0u);
  }
  {
    SCOPED_TRACE("a seek after the hand-over reaches the new track; positions restart at 0");
    Player p;
    ASSERT_EQ(p.call("play_track", play_args(b)), "ok:null");
    ASSERT_EQ(p.call("prequeue_next_track", play_args(a)), "ok:null");
    // The first track has 13,230 frames, so this stops 100 frames into the second.
    p.pull(static_cast<std::size_t>(0.3 * kRate) + 100);
    EXPECT_EQ(p.current_path(), a);
    EXPECT_LT(p.state->frames_played->load(), 1024u);
    ASSERT_EQ(p.call("seek_track", seek_args(2.0)), "ok:null");
    auto out = p.pull(8192);
    const std::size_t fade = kRate / 25;
    // Frame 88,200 is 2.0 s in the second track. The first has only 0.3 s, so the seek cannot have
    // gone to it.
    EXPECT_TRUE(std::equal(out.begin() + 2 * fade, out.end(), src.begin() + 2 * (88200 + fade)));
  }
  {
    SCOPED_TRACE("a segment with start and end plays just that part");
    Player p;
    ASSERT_EQ(p.call("play_track", nlohmann::json{{"path", a}, {"startTime", 1.0}, {"endTime", 1.5}}.dump()), "ok:null");
    auto out = p.pull(kRate);
    // The segment runs from frame 44,100 for 22,050 frames and matches from its first sample, so
    // opening at a start time brings no fade-in.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * 22050, src.begin() + 2 * 44100));
    EXPECT_TRUE(std::all_of(out.begin() + 2 * 22050, out.end(), [](float x) { return x == 0.0f; }));
    // Half a second is shorter than the near-end margin of 5 s, so the notice comes although the
    // file itself goes on beyond the segment.
    EXPECT_EQ(p.track_events(), (std::vector<std::string>{"track-ending-soon", "track-finished"}));
  }
}
