// The equalizer alone, on samples already in memory, read 256 frames at a time as the sink
// reads them: frames per second for each stereo cascade variant the processor runs, and
// for the one-sample path (mono) as a yardstick. Not a test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/eq/eq_source.h"
#include "audio/state/audio_state.h"

namespace {

// Hands out the same noise over and over.
class LoopSource : public md::audio::Source {
 public:
  explicit LoopSource(std::uint16_t channels) : channels_(channels), data_(8192 * channels) {
    std::uint32_t s = 7;
    for (auto& x : data_) {
      s = s * 1664525u + 1013904223u;
      x = 0.5f * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return 44100; }
  std::size_t read(float* out, std::size_t n) override {
    for (std::size_t done = 0; done < n;) {
      std::size_t k = std::min(n - done, data_.size() - pos_);
      std::memcpy(out + done, data_.data() + pos_, k * sizeof(float));
      done += k;
      pos_ = (pos_ + k) % data_.size();
    }
    return n;
  }

 private:
  std::uint16_t channels_;
  std::vector<float> data_;
  std::size_t pos_ = 0;
};

std::unique_ptr<md::audio::EqSource> make_eq(const md::AudioState& st, std::uint16_t channels) {
  const float db[10] = {4, 3, 1, -1, -2, 0, 1, 2, 3, 4};
  for (int i = 0; i < 10; ++i) (*st.eq_gains)[i] = std::pow(10.0f, db[i] / 20.0f);
  st.preamp_gain->store(0.8f);
  st.eq_enabled->store(true);
  return std::make_unique<md::audio::EqSource>(std::make_unique<LoopSource>(channels), st.eq_gains, st.preamp_gain,
                                               st.eq_enabled, st.frames_played, st.current_time);
}

void run(benchmark::State& state, std::uint16_t channels, md::audio::CascadeLanes lanes) {
  auto st = md::make_audio_state(nullptr);
  auto eq = make_eq(*st, channels);
  if (!eq->set_cascade_lanes(lanes)) {
    state.SkipWithError("this processor cannot run the variant");
    return;
  }
  const std::size_t frames = 256;
  std::vector<float> buf(frames * channels);
  for (auto _ : state) {
    eq->read(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StereoFourLanes(benchmark::State& s) { run(s, 2, md::audio::CascadeLanes::Four); }
void BM_StereoEightLanes(benchmark::State& s) { run(s, 2, md::audio::CascadeLanes::Eight); }
// One sample at a time through the same ten bands.
void BM_MonoOneSample(benchmark::State& s) { run(s, 1, md::audio::CascadeLanes::Four); }

BENCHMARK(BM_StereoFourLanes);
BENCHMARK(BM_StereoEightLanes);
BENCHMARK(BM_MonoOneSample);

}  // namespace

BENCHMARK_MAIN();
