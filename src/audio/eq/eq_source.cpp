#include "audio/eq/eq_source.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace md::audio {

namespace {
float preamp_factor(float p) { return std::isfinite(p) ? p : 1.0f; }
}  // namespace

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
  const std::uint64_t add = samples / channels_;
  block_remainder_ = samples % channels_;
  std::uint64_t frames = frames_played_->fetch_add(add, std::memory_order_relaxed) + add;
  current_time_->store(static_cast<double>(frames) / sample_rate_);
  eq_active_ = eq_enabled_->load(std::memory_order_relaxed);
  preamp_ = preamp_factor(preamp_gain_->load(std::memory_order_relaxed));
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

namespace {
typedef float v4f __attribute__((vector_size(16)));
typedef std::uint32_t v4u __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef std::uint64_t v2u64 __attribute__((vector_size(16)));

// Lanes below 1e-10 in magnitude, and lanes that are not finite, become 0.0: the same test
// as the one-sample path.
inline v4f flush_tiny(v4f v) {
  const v4u abs_mask = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
  const float big = std::numeric_limits<float>::max();
  const v4f tiny = {1e-10f, 1e-10f, 1e-10f, 1e-10f};
  const v4f largest = {big, big, big, big};
  v4f magnitude = reinterpret_cast<v4f>(reinterpret_cast<v4u>(v) & abs_mask);
  v4i keep = (magnitude >= tiny) & (magnitude <= largest);  // NaN compares false
  return reinterpret_cast<v4f>(reinterpret_cast<v4i>(v) & keep);
}

inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

inline float scale_and_flush(float x, float preamp) {
  x *= preamp;
  // Tiny values are flushed; a damaged sample (NaN or infinite) enters the filters as
  // silence, so it cannot poison their state for the rest of the track.
  if (!(std::fabs(x) >= 1e-10f && std::fabs(x) <= std::numeric_limits<float>::max())) x = 0.0f;
  return x;
}

// soft_clip over a run: four samples at a time, with a closer look only where one of them
// reaches 0.9 in magnitude (or is NaN).
void soft_clip_run(float* x, std::size_t n) {
  const v4u abs_mask = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
  const v4f knee = {0.9f, 0.9f, 0.9f, 0.9f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4f magnitude = reinterpret_cast<v4f>(reinterpret_cast<v4u>(load4(x + i)) & abs_mask);
    v2u64 below = reinterpret_cast<v2u64>(magnitude < knee);
    if ((below[0] & below[1]) == ~std::uint64_t{0}) continue;
    for (std::size_t k = i; k < i + 4; ++k) x[k] = soft_clip(x[k]);
  }
  for (; i < n; ++i) x[i] = soft_clip(x[i]);
}
}  // namespace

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
  const std::size_t n = 2 * frames;
  const v4f pre = {preamp_, preamp_, preamp_, preamp_};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(x + i, flush_tiny(load4(x + i) * pre));
  for (; i < n; ++i) x[i] = scale_and_flush(x[i], preamp_);
  run_stereo_cascade(lanes_, x, frames, left_filters_, right_filters_);
  soft_clip_run(x, n);
}

bool EqSource::set_cascade_lanes(CascadeLanes lanes) {
  if (!cascade_lanes_supported(lanes)) return false;
  lanes_ = lanes;
  return true;
}

void EqSource::process(float* x, std::size_t n) {
  // `n` samples with the current settings; the channel follows the sample counter.
  if (!eq_active_ || n == 0) {
    sample_counter_ += n;
    return;
  }
  std::size_t ch = static_cast<std::size_t>(sample_counter_ % channels_);
  sample_counter_ += n;
  std::size_t i = 0;
  if (channels_ == 2) {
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
  if (auto landed = source_->take_seek_landing()) {
    frames_played_->store(*landed, std::memory_order_relaxed);
    current_time_->store(static_cast<double>(*landed) / sample_rate_);
  }
  std::size_t i = 0;
  while (i < got) {
    // The sample that makes the counter a multiple of 1024 is taken after the block update.
    std::size_t till = static_cast<std::size_t>(kBlock - sample_counter_ % kBlock);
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
