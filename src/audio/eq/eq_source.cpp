/*
 * Pulls samples from the wrapped source and equalizes them in place, while keeping the shared
 * frame count and time up to date. read() cuts each buffer at 1024-sample boundaries, where
 * block_update() publishes the position and loads the settings that process() then uses. The
 * running sample counter sets both the boundaries and the channel of each sample, so reads may be
 * of any length and may split a frame.
 */
#include "audio/eq/eq_source.h"

#include <cmath>

namespace md::audio {

static_assert(kEqBands == std::tuple_size_v<FilterBank>, "one filter per band and channel");

namespace {
float preamp_factor(float p) { return std::isfinite(p) ? p : 1.0f; }
}  // namespace

// The rate and channel count come from the member `source_`, as the parameter has been moved from;
// `source_` must therefore stay declared before them.
EqSource::EqSource(std::unique_ptr<Source> source, std::shared_ptr<EqGains> eq_gains,
                   std::shared_ptr<std::atomic<float>> preamp_gain, std::shared_ptr<std::atomic<bool>> eq_enabled,
                   std::shared_ptr<std::atomic<std::uint64_t>> frames_played, std::shared_ptr<AtomicF64> current_time)
    : source_(std::move(source)),
      eq_gains_(std::move(eq_gains)),
      preamp_gain_(std::move(preamp_gain)),
      eq_enabled_(std::move(eq_enabled)),
      frames_played_(std::move(frames_played)),
      current_time_(std::move(current_time)),
      lanes_(best_cascade_lanes()),
      sample_rate_(source_->sample_rate()),
      channels_(source_->channels()) {
  for (std::size_t i = 0; i < kEqBands; ++i) {
    float g = clamp_gain((*eq_gains_)[i].load(std::memory_order_relaxed));
    applied_gains_[i] = g;
    // A band that cannot be formed at this rate, such as 16000 Hz at 22050 Hz, becomes a
    // pass-through filter and stays one, since later updates skip it as well.
    auto c = band_coefficients(kBands[i].type, sample_rate_, kBands[i].f0, kBandQ, gain_db(g));
    left_filters_[i].c = right_filters_[i].c = c ? *c : flat_coefficients();
  }
  preamp_ = preamp_factor(preamp_gain_->load(std::memory_order_relaxed));
  eq_active_ = eq_enabled_->load(std::memory_order_relaxed);
}

void EqSource::block_update() {
  // Whole frames of the block; what is left of a frame carries over to the next block, so
  // any channel count counts exactly (1024 for mono, 512 for stereo each block).
  const std::uint64_t samples = kBlock + block_remainder_;
  // With 3 channels, three blocks add 341, 341 and 342 frames, carrying 1, 2 and 0 samples: 1024
  // frames for 3072 samples.
  const std::uint64_t add = samples / channels_;
  block_remainder_ = samples % channels_;
  // fetch_add returns the count before the addition, so `add` is added again to get the new total.
  std::uint64_t frames = frames_played_->fetch_add(add, std::memory_order_relaxed) + add;
  current_time_->store(static_cast<double>(frames) / sample_rate_);
  eq_active_ = eq_enabled_->load(std::memory_order_relaxed);
  preamp_ = preamp_factor(preamp_gain_->load(std::memory_order_relaxed));
  // Gains moved while the equalizer is off are not recorded as applied, so the update that finds
  // it on again still sees the difference and recomputes those bands.
  if (!eq_active_) return;
  for (std::size_t i = 0; i < kEqBands; ++i) {
    float g = clamp_gain((*eq_gains_)[i].load(std::memory_order_relaxed));
    if (std::fabs(g - applied_gains_[i]) > 1e-4f) {
      // Only a band that moved is recomputed; its filters keep their state.
      if (auto c = band_coefficients(kBands[i].type, sample_rate_, kBands[i].f0, kBandQ, gain_db(g)))
        left_filters_[i].c = right_filters_[i].c = *c;
    }
    applied_gains_[i] = g;
  }
}

// The bands run in series, each one filtering the output of the one before. Channels past the
// second get only the preamp and the soft clip.
inline float EqSource::step(float x, std::size_t ch) {
  x = scale_and_flush(x, preamp_);
  if (ch == 0) {
    for (auto& f : left_filters_) x = f.process(x);
  } else if (ch == 1) {
    for (auto& f : right_filters_) x = f.process(x);
  }
  return soft_clip(x);
}

void EqSource::process_stereo_frames(float* x, std::size_t frames) {
  run_stereo_cascade(lanes_, x, frames, preamp_, left_filters_, right_filters_);
}

bool EqSource::set_cascade_lanes(CascadeLanes lanes) {
  if (!cascade_lanes_supported(lanes)) return false;
  lanes_ = lanes;
  return true;
}

void EqSource::process(float* x, std::size_t n) {
  // `n` samples with the current settings; the channel follows the sample counter.
  if (!eq_active_ || n == 0) {
    // Samples pass through untouched, without preamp or clip, but still count, so channels and
    // block boundaries stay aligned.
    sample_counter_ += n;
    return;
  }
  std::size_t ch = static_cast<std::size_t>(sample_counter_ % channels_);
  sample_counter_ += n;
  std::size_t i = 0;
  if (channels_ == 2) {
    // A block boundary can split a stereo frame, so a leading right sample and a trailing left one
    // are handled singly. From an even counter, 1023 samples make 511 whole frames and one left
    // sample; the next call starts on the right.
    if (ch == 1) x[i] = step(x[i], 1), ++i;
    std::size_t frames = (n - i) / 2;
    process_stereo_frames(x + i, frames);
    i += 2 * frames;
    if (i < n) x[i] = step(x[i], 0);
    return;
  }
  for (; i < n; ++i) {
    x[i] = step(x[i], ch);
    if (++ch == channels_) ch = 0;
  }
}

std::size_t EqSource::read(float* out, std::size_t n) {
  std::size_t got = source_->read(out, n);
  // Stored before the loop, so that block updates within this same read count on from the landing
  // frame.
  if (auto landed = source_->take_seek_landing()) {
    frames_played_->store(*landed, std::memory_order_relaxed);
    current_time_->store(static_cast<double>(*landed) / sample_rate_);
  }
  std::size_t i = 0;
  while (i < got) {
    // The sample that makes the counter a multiple of 1024 is taken after the block update.
    std::size_t till = static_cast<std::size_t>(kBlock - sample_counter_ % kBlock);
    // With the counter at 1020, `till` is 4: three samples use the old settings, the block update
    // runs, and the fourth uses the new ones. A shorter piece ends before the boundary and updates
    // nothing.
    std::size_t m = std::min(got - i, till);
    if (m == till) {
      process(out + i, m - 1);
      ++sample_counter_;
      block_update();
      --sample_counter_;
      process(out + i + m - 1, 1);
    } else {
      process(out + i, m);
    }
    i += m;
  }
  return got;
}

}  // namespace md::audio
