/*
 * Follows a track from its first read to its end, and the events it posts on the way. TrackRig
 * stacks a TrackSource on an EqSource on a timed vector, all sharing the atomics and slots of one
 * AudioState, so tests can set the position by hand and see what a read changes. Events go through
 * the process-wide TrackNotifier and reach FakeApp later, so the queue has to be flushed before
 * they are checked.
 */
#include <gtest/gtest.h>

#include "audio/eq/eq_source.h"
#include "audio/notifier.h"
#include "audio/track_source.h"
#include "test_support.h"

using namespace md::audio;

namespace {

class TimedSource : public md::test::VectorSource {
 public:
  // At 1000 Hz a frame lasts one millisecond, so position 55000 means 55 s. The duration is
  // independent of the number of samples given.
  TimedSource(std::vector<float> s, std::optional<double> d) : VectorSource(std::move(s), 1000, 2), d_(d) {}
  std::optional<double> total_duration() const override { return d_; }

 private:
  std::optional<double> d_;
};

struct TrackRig {
  TrackRig() : state(md::make_audio_state(nullptr)) {}
  // This body runs before the members are destroyed, so events still queued with a pointer to app
  // are delivered while app exists.
  ~TrackRig() { TrackNotifier::instance().flush(); }
  std::unique_ptr<TrackSource> make(std::size_t frames, std::optional<double> duration, const char* path,
                                    bool reset = true) {
    // Two samples per frame, since the source is stereo.
    auto eq = std::make_unique<EqSource>(std::make_unique<TimedSource>(std::vector<float>(2 * frames, 0.1f), duration),
                                         state->eq_gains, state->preamp_gain, state->eq_enabled, state->frames_played,
                                         state->current_time);
    auto [tx, rx] = make_seek_channel();
    // A sender fails once its receiver is gone, so the receivers are kept for the rig's lifetime.
    // The last one belongs to the track made last.
    receivers.push_back(std::move(rx));
    CurrentTrackValues current{path, 1.0, std::nullopt, state->sample_rate, state->current_path, state->start_time,
                               state->end_time};
    return std::make_unique<TrackSource>(std::move(eq), &app, tx, state->seek_sender, state->frames_played,
                                         state->current_time, duration.value_or(0.0), reset, std::move(current));
  }
  std::vector<std::string> events() {
    TrackNotifier::instance().flush();
    return app.names();
  }
  std::shared_ptr<md::AudioState> state;
  md::test::FakeApp app;
  std::vector<SeekReceiver> receivers;
};

}  // namespace

TEST(TrackSource, FirstSampleMakesItCurrent) {
  TrackRig rig;
  // Leftovers of an earlier track, set to non-zero values so that the reset at the first read can
  // be seen.
  rig.state->frames_played->store(777);
  rig.state->current_time->store(7.0);
  auto t = rig.make(100, 60.0, "/music/b.flac");
  EXPECT_FALSE(rig.state->current_path->get().has_value());  // queued, not yet current
  float buf[4];
  t->read(buf, 4);
  EXPECT_EQ(rig.state->current_path->get(), "/music/b.flac");
  EXPECT_EQ(rig.state->start_time->get(), 1.0);
  EXPECT_EQ(rig.state->end_time->get(), std::nullopt);
  EXPECT_EQ(rig.state->sample_rate->load(), 1000u);
  EXPECT_EQ(rig.state->frames_played->load(), 0u);
  EXPECT_EQ(rig.state->current_time->load(), 0.0);
  // The player state's sender now reaches this track.
  ASSERT_TRUE(rig.state->seek_sender->get().has_value());
  EXPECT_TRUE(rig.state->seek_sender->get()->send(2.0));
  EXPECT_EQ(rig.receivers.back().take_latest(), 2.0);

  // A rebuilt track (paused seek) keeps the position its command set.
  rig.state->frames_played->store(5000);
  // With reset false the first read leaves frames_played alone; otherwise playback would jump from
  // 5 s back to 0 in the player's display.
  auto rebuilt = rig.make(100, 60.0, "/music/b.flac", false);
  rebuilt->read(buf, 4);
  EXPECT_EQ(rig.state->frames_played->load(), 5000u);
}

TEST(TrackSource, NearEndAndEndAnnouncements) {
  struct Case {
    std::optional<double> duration;
    std::uint64_t position_before_read;  // frames at 1000 Hz
    std::vector<std::string> after_first_read;
  };
  for (const Case& c : std::vector<Case>{
           {3.0, 0, {"track-ending-soon"}},   // under 5 s: at the first sample
           {std::nullopt, 0, {}},             // no duration: never
           {60.0, 0, {}},                     // far from the end
       }) {
    // A new rig for each case, so its event list starts empty.
    TrackRig rig;
    auto t = rig.make(3000, c.duration, "x");
    float buf[20];
    t->read(buf, 20);
    EXPECT_EQ(rig.events(), c.after_first_read);
  }
  // 60 s track: announced once the position is under 5 s from the end, once; then the end once.
  TrackRig rig;
  auto t = rig.make(2000, 60.0, "x");
  float buf[2048];
  t->read(buf, 20);
  // 60 s - 55000 / 1000 Hz leaves exactly 5 s, and the limit is strict. At 55001 there are 4.999 s
  // left and the event is due; the second read after that must not post it again.
  rig.state->frames_played->store(55000);  // exactly 5 s left: not yet
  t->read(buf, 20);
  EXPECT_TRUE(rig.events().empty());
  rig.state->frames_played->store(55001);
  t->read(buf, 20);
  t->read(buf, 20);
  EXPECT_EQ(rig.events(), std::vector<std::string>{"track-ending-soon"});
  // The vector holds 4000 samples and 80 have been read, which leaves one full read of 2048 and a
  // short one of 1872 that ends the loop. The read after it returns 0, and the end must still be
  // announced just once.
  while (t->read(buf, 2048) == 2048) {
  }
  EXPECT_EQ(t->read(buf, 2048), 0u);
  EXPECT_EQ(rig.events(), (std::vector<std::string>{"track-ending-soon", "track-finished"}));
}

TEST(TrackNotifier, EventsArriveInTheOrderPostedFromManyThreads) {
  md::test::FakeApp a, b;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      // post answers false when it does not take an event, so each thread retries until it does;
      // otherwise the total of 4 * 200 could fall short.
      for (int i = 0; i < 200; ++i)
        while (!TrackNotifier::instance().post(k % 2 ? &a : &b, i % 2 ? TrackEvent::Finished : TrackEvent::EndingSoon)) {
          std::this_thread::yield();
        }
    });
  for (auto& t : threads) t.join();
  TrackNotifier::instance().flush();
  // Threads interleave freely, so only the total is checked here. Order is checked below with a
  // single producer, where every third event differs and a shifted sequence would show.
  EXPECT_EQ(a.events().size() + b.events().size(), 800u);
  // One producer: strictly in order.
  md::test::FakeApp c;
  for (int i = 0; i < 300; ++i) TrackNotifier::instance().post(&c, i % 3 ? TrackEvent::EndingSoon : TrackEvent::Finished);
  TrackNotifier::instance().flush();
  auto names = c.names();
  ASSERT_EQ(names.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(names[i], i % 3 ? "track-ending-soon" : "track-finished") << i;
}
