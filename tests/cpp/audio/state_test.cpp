/*
 * Checks the player's shared state and what the front end is told about it. A status value is
 * built by hand or emitted from a Sink through FakeApp, and its JSON is compared as exact text, so
 * key order and number format count. The remaining tests cover the values a fresh audio state
 * starts with, the channel that carries seek requests, and the conversion from seconds to frames.
 */
#include <gtest/gtest.h>

#include "audio/sink.h"
#include "audio/state/audio_state.h"
#include "test_support.h"

TEST(PlaybackStatus, JsonAtStartAndVolumesAsTheyWereSet) {
  struct Case {
    md::PlaybackStatus st;
    const char* json;
  };
  // 0.7f widened to double would print as 0.699999988079071, so these rows need the shortest text
  // that gives the same float. Whole volumes keep their ".0", and 1.5 passes through without being
  // limited to 1.0.
  for (const Case& c : std::vector<Case>{
           {{true, false, 1.0f}, R"({"is_empty":true,"is_paused":false,"volume":1.0})"},
           {{false, true, 0.5f}, R"({"is_empty":false,"is_paused":true,"volume":0.5})"},
           {{false, false, 0.7f}, R"({"is_empty":false,"is_paused":false,"volume":0.7})"},
           {{true, true, 0.1f}, R"({"is_empty":true,"is_paused":true,"volume":0.1})"},
           {{true, false, 1.5f}, R"({"is_empty":true,"is_paused":false,"volume":1.5})"},
           {{true, false, 0.0f}, R"({"is_empty":true,"is_paused":false,"volume":0.0})"},
       }) {
    EXPECT_EQ(c.st.to_json().dump(), c.json);
  }
}

TEST(PlaybackStatus, EmittedFromTheSinkAtStartAndWithAPausedTrack) {
  auto sink = std::make_shared<md::audio::Sink>(48000, 2);
  auto state = md::make_audio_state(sink);
  md::test::FakeApp app;
  md::emit_playback_status(app, *state->sink);
  sink->append(std::make_unique<md::test::VectorSource>(std::vector<float>(100, 0.0f), 48000, 2));
  // No device pulls from this sink, so the 100 samples stay queued and the second event has
  // is_empty false.
  sink->pause();
  md::emit_playback_status(app, *state->sink);
  auto ev = app.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "playback-status");
  EXPECT_EQ(ev[0].payload, R"({"is_empty":true,"is_paused":false,"volume":1.0})");
  EXPECT_EQ(ev[1].payload, R"({"is_empty":false,"is_paused":true,"volume":1.0})");
}

TEST(AudioState, InitialValues) {
  auto state = md::make_audio_state(std::make_shared<md::audio::Sink>(48000, 2));
  for (auto& g : *state->eq_gains) EXPECT_EQ(g.load(), 1.0f);
  EXPECT_EQ(state->preamp_gain->load(), 1.0f);
  EXPECT_FALSE(state->eq_enabled->load());
  // The sink was built at 48000, yet the state starts at 44100: the initial rate is not taken from
  // the sink.
  EXPECT_EQ(state->sample_rate->load(), 44100u);
  EXPECT_FALSE(state->current_path->get().has_value());
  EXPECT_EQ(state->frames_played->load(), 0u);
  EXPECT_EQ(state->current_time->load(), 0.0);
  EXPECT_FALSE(state->seek_sender->get().has_value());
}

TEST(SeekChannel, OnlyTheNewestCountsAndSendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = md::audio::make_seek_channel();
  auto tx2 = tx;
  EXPECT_FALSE(rx.take_latest().has_value());
  EXPECT_TRUE(tx.send(1.0));
  EXPECT_TRUE(tx2.send(2.0));
  EXPECT_TRUE(tx.send(3.5));
  // tx and its copy tx2 feed one channel, where a newer value replaces an unread one: after 1.0,
  // 2.0 and 3.5 only 3.5 is left, and taking it empties the channel.
  EXPECT_EQ(rx.take_latest(), 3.5);
  EXPECT_FALSE(rx.take_latest().has_value());
  { md::audio::SeekReceiver gone = std::move(rx); }
  // The receiver was moved into the inner scope and destroyed there, so both copies of the sender
  // now answer false.
  EXPECT_FALSE(tx.send(4.0));
  EXPECT_FALSE(tx2.send(4.0));
  EXPECT_FALSE(md::audio::SeekSender().send(1.0));
}

TEST(FramesFromSeconds, Saturates) {
  EXPECT_EQ(md::frames_from_seconds(44100, 2.0), 88200u);
  EXPECT_EQ(md::frames_from_seconds(44100, -1.0), 0u);
  EXPECT_EQ(md::frames_from_seconds(44100, std::nan("")), 0u);
  // 44100 * 1e300 does not fit in 64 bits, and converting such a double straight to an integer is
  // undefined in C++, so the result is pinned to the largest value.
  EXPECT_EQ(md::frames_from_seconds(44100, 1e300), UINT64_MAX);
}
