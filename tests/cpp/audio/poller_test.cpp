/*
 * Checks how often the status poller sends events to the app. Each test builds a fresh rig, runs
 * the poller by hand with step(), and counts the events the fake app recorded. The tests change
 * the shared current_time and the fake clock directly, so no test waits for real time. Clearing
 * the app between rounds ties a count to the rounds since the last clear.
 */
#include <gtest/gtest.h>

#include "audio/poller.h"
#include "audio/sink.h"
#include "test_support.h"

namespace {
// Declare it before the poller that is given its members, so that it is destroyed after it.
struct PollerRig {
  PollerRig() : state(md::make_audio_state(std::make_shared<md::audio::Sink>(48000, 2))) {}
  std::shared_ptr<md::AudioState> state;
  md::test::FakeApp app;
  md::test::FakeClock clock;
};
}  // namespace

TEST(StatusPoller, TimeUpdatesOnlyWhenThePositionMovesMoreThanTenMilliseconds) {
  PollerRig rig;
  md::audio::StatusPoller poller(rig.app, rig.state->current_time, rig.state->sink, rig.clock);
  struct Step {
    double position;
    bool sends;
  };
  // Each step is one 100 ms round; the poller compares with the last value it sent.
  for (const Step& s : std::vector<Step>{{0.0, false},
                                         {0.01, false},  // exactly 0.01 s: not more than 0.01
                                         {0.05, true},
                                         {0.05, false},  // paused: standing still
                                         {0.059, false},
                                         {0.2, true},
                                         {30.0, true},
                                         {0.0, true},  // a seek back to 0
                                         {0.0, false}}) {
    rig.app.clear();
    rig.state->current_time->store(s.position);
    poller.step();
    EXPECT_EQ(rig.app.count("time-update"), s.sends ? 1 : 0) << s.position;
    if (s.sends) {
      // The payload must read back as the very same double, so a rounded position would fail here.
      EXPECT_EQ(nlohmann::json::parse(rig.app.events()[0].payload).get<double>(), s.position);
    }
  }
}

TEST(StatusPoller, StatusAboutOnceASecondWithAnEmptySink) {
  PollerRig rig;
  md::audio::StatusPoller poller(rig.app, rig.state->current_time, rig.state->sink, rig.clock);
  std::vector<int> status_rounds;
  for (int round = 1; round <= 35; ++round) {
    rig.app.clear();
    poller.step();
    if (rig.app.count("playback-status") == 1) {
      status_rounds.push_back(round);
      EXPECT_EQ(rig.app.events().back().payload, R"({"is_empty":true,"is_paused":false,"volume":1.0})");
    }
  }
  EXPECT_EQ(status_rounds, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(rig.app.count("time-update"), 0);
}

TEST(StatusPoller, SlowRoundsStillReportOncePerSecondAtMost) {
  PollerRig rig;
  md::audio::StatusPoller poller(rig.app, rig.state->current_time, rig.state->sink, rig.clock);
  // One late report is sent, not two, and the next second counts from it: nine rounds of 100 ms
  // make 900 ms, the tenth completes the second.
  rig.clock.advance(std::chrono::milliseconds(2500));  // the emitter was held up
  poller.step();
  EXPECT_EQ(rig.app.count("playback-status"), 1);
  rig.app.clear();
  for (int i = 0; i < 9; ++i) poller.step();
  EXPECT_EQ(rig.app.count("playback-status"), 0);
  poller.step();
  EXPECT_EQ(rig.app.count("playback-status"), 1);
}
