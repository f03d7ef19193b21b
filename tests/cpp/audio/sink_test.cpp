#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/engine.h"
#include "audio/output/device.h"
#include "audio/sink.h"
#include "test_support.h"

using md::audio::Sink;
using md::audio::TestDevice;
using md::test::VectorSource;

namespace {

std::vector<float> ramp(std::size_t n, float start, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

struct Rig {
  Rig(std::uint32_t rate, std::uint16_t ch) : device(rate, ch), sink(std::make_shared<Sink>(rate, ch)) {
    device.start(sink.get());
  }
  ~Rig() { device.stop(); }
  TestDevice device;
  std::shared_ptr<Sink> sink;
};

}  // namespace

TEST(Sink, QueuedSourcesJoinSampleForSample) {
  // Odd lengths and callback sizes, so the join falls inside a callback and off any check.
  for (std::size_t period : {1u, 37u, 240u, 1024u}) {
    Rig rig(44100, 2);
    auto a = ramp(2 * 1001, 0.001f, 0.0001f);
    auto b = ramp(2 * 777, -0.5f, 0.0003f);
    auto c = ramp(2 * 5, 0.9f, -0.01f);
    rig.sink->append(std::make_unique<VectorSource>(a, 44100, 2));
    rig.sink->append(std::make_unique<VectorSource>(b, 44100, 2));
    rig.sink->append(std::make_unique<VectorSource>(c, 44100, 2));
    EXPECT_EQ(rig.sink->len(), 3u);
    auto out = rig.device.pull(2000, period);
    std::vector<float> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    expected.resize(out.size(), 0.0f);
    ASSERT_EQ(out, expected) << "period " << period;
    EXPECT_EQ(rig.sink->len(), 0u);
  }
}

TEST(Sink, PausedOutputsSilenceAndPullsNothing) {
  Rig rig(48000, 2);
  std::size_t pulled = 0;
  rig.sink->append(std::make_unique<VectorSource>(ramp(2 * 4800, 0.1f, 0.00001f), 48000, 2, &pulled));
  rig.sink->pause();
  auto out = rig.device.pull(2400);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
  EXPECT_EQ(pulled, 0u);
  EXPECT_EQ(rig.sink->len(), 1u);
  EXPECT_TRUE(rig.sink->is_paused());
  rig.sink->play();
  out = rig.device.pull(10);
  EXPECT_FLOAT_EQ(out[0], 0.1f);  // resumes exactly where it stood
  EXPECT_EQ(pulled, 20u);
}

TEST(Sink, StopEndsQueuedSourcesAtTheNextCheckAndClearEmpties) {
  Rig rig(48000, 2);
  std::size_t pulled_a = 0, pulled_b = 0;
  rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(96000, 0.5f), 48000, 2, &pulled_a));
  rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(96000, 0.25f), 48000, 2, &pulled_b));
  rig.device.pull(100);
  std::size_t before = pulled_a;
  rig.sink->stop();
  auto out = rig.device.pull(rig.sink->control_period() * 2);
  // The rest of the current 5 ms slice may still play; nothing after the check does.
  EXPECT_LE(pulled_a - before, rig.sink->control_period() * 2);
  EXPECT_EQ(pulled_b, 0u);
  EXPECT_EQ(rig.sink->len(), 0u);
  EXPECT_EQ(out.back(), 0.0f);
  // A source appended after the stop plays.
  rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(20, 0.75f), 48000, 2));
  out = rig.device.pull(rig.sink->control_period());
  EXPECT_EQ(out[0], 0.75f);

  rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(9600, 0.5f), 48000, 2));
  rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(9600, 0.5f), 48000, 2));
  rig.sink->clear();
  EXPECT_EQ(rig.sink->len(), 0u);
  EXPECT_TRUE(rig.sink->is_paused());
  rig.sink->play();
  out = rig.device.pull(500);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
}

TEST(Sink, ClearWhileTheAudioThreadRendersAndWhenItIsStuck) {
  Rig rig(48000, 2);
  std::atomic<bool> run{true};
  std::thread audio([&] {
    while (run) rig.device.pull(1024, 1024);
  });
  for (int i = 0; i < 50; ++i) {
    rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(96000, 0.5f), 48000, 2));
    rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(96000, 0.5f), 48000, 2));
    rig.sink->stop();
    rig.sink->clear();
    EXPECT_EQ(rig.sink->len(), 0u);
    rig.sink->play();
  }
  run = false;
  audio.join();

  // A source that never returns keeps the audio thread inside its callback: clear still returns.
  struct Stuck : md::audio::Source {
    std::atomic<bool>* release;
    std::atomic<bool>* entered;
    Stuck(std::atomic<bool>* r, std::atomic<bool>* e) : release(r), entered(e) {}
    std::uint16_t channels() const override { return 2; }
    std::uint32_t sample_rate() const override { return 48000; }
    std::size_t read(float* out, std::size_t n) override {
      *entered = true;
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::fill(out, out + n, 0.0f);
      return n;
    }
  };
  std::atomic<bool> release{false}, entered{false};
  rig.sink->append(std::make_unique<Stuck>(&release, &entered));
  // Past the next check (the play() above takes effect there), into the stuck source.
  std::thread stuck([&] { rig.device.pull(rig.sink->control_period() + 64, 64); });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig.sink->set_clear_timeout(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  rig.sink->clear();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  release = true;
  stuck.join();
  rig.device.pull(rig.sink->control_period());  // the late check lets go of it
  EXPECT_EQ(rig.sink->len(), 0u);
}

TEST(Sink, VolumeScalesFromTheNextCheckAndNeverSendsNonFinite) {
  struct Case {
    float volume;
    float in;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{0.5f, 0.8f, 0.4f},
                                         {1.5f, 0.5f, 0.75f},
                                         {0.0f, 0.3f, 0.0f},
                                         {inf, 0.5f, 1.0f},
                                         {inf, -0.5f, -1.0f},
                                         {inf, 0.0f, 0.0f},
                                         {nan, 0.5f, 0.0f},
                                         {1.0f, inf, 1.0f},
                                         {1.0f, nan, 0.0f}}) {
    Rig rig(48000, 1);
    rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(48000, c.in), 48000, 1));
    rig.device.pull(10);  // the first check has copied volume 1.0
    rig.sink->set_volume(c.volume);
    std::size_t rest = rig.sink->control_period() - 10;
    auto out = rig.device.pull(rest + 10);
    float before = std::isfinite(c.in) ? c.in : (std::isnan(c.in) ? 0.0f : 1.0f);
    EXPECT_EQ(out[0], before) << c.volume;
    EXPECT_EQ(out[rest], c.expected) << c.volume << " x " << c.in;
    if (std::isnan(c.volume))
      EXPECT_TRUE(std::isnan(rig.sink->volume()));
    else
      EXPECT_EQ(rig.sink->volume(), c.volume);
  }
}

TEST(Sink, ADamagedSampleIsMendedWhereItStandsAndItsNeighboursPassUntouched) {
  // One bad sample at each place of a run of eight, between ordinary ones; the run's length
  // and the callback size leave some samples outside any group of four.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float bad, mended;
  };
  for (const Case& c : std::vector<Case>{{std::nanf(""), 0.0f}, {inf, 1.0f}, {-inf, -1.0f}}) {
    for (std::size_t at = 0; at < 8; ++at) {
      auto in = ramp(2 * 499, -0.4f, 0.0007f);
      for (std::size_t i = at; i < in.size(); i += 8 * 13) in[i] = c.bad;
      Rig rig(48000, 2);
      rig.sink->append(std::make_unique<VectorSource>(in, 48000, 2));
      auto out = rig.device.pull(499, 77);
      ASSERT_EQ(out.size(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        float expected = (i >= at && (i - at) % (8 * 13) == 0) ? c.mended : in[i];
        ASSERT_EQ(out[i], expected) << "bad " << c.bad << " at " << at << ", sample " << i;
      }
    }
  }
}

TEST(Sink, MonoAt44100OnAStereo48000DeviceKeepsItsLength) {
  for (std::size_t frames : {44100u, 12345u, 1000u}) {
    Rig rig(48000, 2);
    rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(frames, 0.25f), 44100, 1));
    // A marker source behind it shows where the first one ended.
    rig.sink->append(std::make_unique<VectorSource>(std::vector<float>(200, 1.0f), 48000, 2));
    auto out = rig.device.pull(frames * 2 + 1000, 512);
    std::size_t first_marker = 0;
    while (first_marker < out.size() / 2 && out[2 * first_marker] != 1.0f) ++first_marker;
    double expected = static_cast<double>(frames) * 48000.0 / 44100.0;
    EXPECT_NEAR(static_cast<double>(first_marker), expected, 1.0) << frames;
    // Mono reaches both speakers at its level (middle of the track, past the filter's edge).
    std::size_t mid = first_marker / 2;
    EXPECT_NEAR(out[2 * mid], 0.25f, 1e-3f);
    EXPECT_NEAR(out[2 * mid + 1], 0.25f, 1e-3f);
  }
}

TEST(Engine, SinkMadeOnAStreamPlaysAtTheDevicesFormat) {
  auto owned = std::make_unique<TestDevice>(32000, 6);
  TestDevice* device = owned.get();
  md::audio::OutputStream stream(std::move(owned));
  std::string error;
  auto sink = md::audio::make_sink(stream, error);
  ASSERT_TRUE(sink) << error;
  EXPECT_EQ(sink->device_rate(), 32000u);
  EXPECT_EQ(sink->device_channels(), 6u);
  sink->append(std::make_unique<VectorSource>(std::vector<float>(6 * 10, 0.5f), 32000, 6));
  auto out = device->pull(10);
  EXPECT_EQ(out, std::vector<float>(60, 0.5f));
}

namespace {

// A device that counts how often it was let go and taken back; taking it back fails while
// `resume_fails` is set, and it reports itself lost while `gone` is set (until taken back).
class CountingDevice : public md::audio::AudioDevice {
 public:
  std::uint32_t sample_rate() const override { return 48000; }
  std::uint16_t channels() const override { return 2; }
  void start(md::audio::Renderer* r) override { renderer = r; }
  void stop() override { renderer = nullptr; }
  void suspend() override {
    ++suspends;
    open = false;
    renderer = nullptr;
  }
  bool resume(md::audio::Renderer* r) override {
    ++resumes;
    if (resume_fails) return false;
    open = true;
    gone = false;
    renderer = r;
    return true;
  }
  bool lost() const override { return gone; }
  std::atomic<int> suspends{0}, resumes{0};
  std::atomic<bool> open{true}, resume_fails{false}, gone{false};
  std::atomic<md::audio::Renderer*> renderer{nullptr};
};

// Waits (at most 10 s, so that a fault shows as a failure rather than a hang) for `done`.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace

TEST(Engine, APauseThatLastsLetsTheDeviceGoAndPlayingTakesItBack) {
  // How the sink comes to be paused: a pause, or a clear (which leaves it paused).
  const std::pair<const char*, void (*)(Sink&)> pauses[] = {
      {"pause", [](Sink& s) { s.pause(); }},
      {"clear", [](Sink& s) { s.clear(); }},
  };
  for (const auto& [name, pause] : pauses) {
    auto owned = std::make_unique<CountingDevice>();
    CountingDevice* device = owned.get();
    md::audio::OutputStream stream(std::move(owned), std::chrono::milliseconds(0));
    std::string error;
    auto sink = md::audio::make_sink(stream, error);
    ASSERT_TRUE(sink) << error;
    pause(*sink);
    ASSERT_TRUE(eventually([&] { return stream.suspended(); })) << name;
    EXPECT_EQ(device->suspends, 1) << name;
    EXPECT_FALSE(device->open) << name;
    sink->play();
    ASSERT_TRUE(eventually([&] { return !stream.suspended(); })) << name;
    EXPECT_EQ(device->resumes, 1) << name;
    EXPECT_TRUE(device->open) << name;
    EXPECT_EQ(device->renderer.load(), sink.get()) << name;
    EXPECT_FALSE(stream.suspended()) << name;
    EXPECT_FALSE(sink->is_paused()) << name;
  }
}

TEST(Engine, ADeviceIsKeptThroughAShortPauseAndTakenBackAtTheNextPlayWhenItFailedOnce) {
  {
    auto owned = std::make_unique<CountingDevice>();
    CountingDevice* device = owned.get();
    md::audio::OutputStream stream(std::move(owned), std::chrono::hours(1));
    std::string error;
    auto sink = md::audio::make_sink(stream, error);
    sink->pause();
    sink->play();
    sink->pause();
    EXPECT_EQ(device->suspends, 0);
    EXPECT_EQ(device->resumes, 0);
    EXPECT_FALSE(stream.suspended());
  }
  auto owned = std::make_unique<CountingDevice>();
  CountingDevice* device = owned.get();
  md::audio::OutputStream stream(std::move(owned), std::chrono::milliseconds(0));
  std::string error;
  auto sink = md::audio::make_sink(stream, error);
  sink->pause();
  ASSERT_TRUE(eventually([&] { return stream.suspended(); }));
  device->resume_fails = true;
  sink->play();
  ASSERT_TRUE(eventually([&] { return device->resumes == 1; }));
  EXPECT_TRUE(stream.suspended());  // still let go: the next play tries again
  device->resume_fails = false;
  sink->pause();
  sink->play();
  ASSERT_TRUE(eventually([&] { return !stream.suspended(); }));
  EXPECT_EQ(device->resumes, 2);
  EXPECT_EQ(device->suspends, 1);
  // Ends cleanly while let go, too.
  sink->pause();
  ASSERT_TRUE(eventually([&] { return stream.suspended(); }));
}

TEST(Engine, ADeviceLostWhilePlayingIsTakenBackOnceItCanBeHad) {
  using std::chrono::milliseconds;
  auto owned = std::make_unique<CountingDevice>();
  CountingDevice* device = owned.get();
  md::audio::OutputStream stream(std::move(owned), std::chrono::hours(1), milliseconds(1), milliseconds(1));
  std::string error;
  auto sink = md::audio::make_sink(stream, error);
  ASSERT_TRUE(sink) << error;
  sink->play();
  // Playing on a device that is still there: nothing is let go.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(device->suspends, 0);
  // The sound server goes away and is not back yet: the stream lets the device go and keeps
  // trying while playing is asked for.
  device->resume_fails = true;
  device->gone = true;
  ASSERT_TRUE(eventually([&] { return device->resumes >= 3; }));
  EXPECT_EQ(device->suspends, 1);
  EXPECT_TRUE(stream.suspended());
  // Back: playing goes on into the new device.
  device->resume_fails = false;
  ASSERT_TRUE(eventually([&] { return !stream.suspended(); }));
  EXPECT_TRUE(device->open);
  EXPECT_EQ(device->renderer.load(), sink.get());
  EXPECT_EQ(device->suspends, 1);
  // Lost while paused: not looked at until playing is asked for (the pause lets it go anyway).
  sink->pause();
  device->gone = true;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(device->suspends, 1);
  sink->play();
  ASSERT_TRUE(eventually([&] { return device->suspends == 2 && !stream.suspended(); }));
  EXPECT_EQ(device->renderer.load(), sink.get());
}
