#include "audio/eq/eq_source.h"

#include <limits>

#include <cmath>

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

inline float EqSource::step(float x, std::size_t ch) {
  x *= preamp_;
  // Tiny values are flushed; a damaged sample (NaN or infinite) enters the filters as
  // silence, so it cannot poison their state for the rest of the track.
  if (!(std::fabs(x) >= 1e-10f && std::fabs(x) <= std::numeric_limits<float>::max())) x = 0.0f;
  if (ch == 0) {
    for (auto& f : left_filters_) x = f.process(x);
  } else if (ch == 1) {
    for (auto& f : right_filters_) x = f.process(x);
  }
  return soft_clip(x);
}

namespace {
// Both channels of a frame side by side in one vector: the same operations, in the same
// order and precision, as one sample at a time.
typedef float v4f __attribute__((vector_size(16)));
typedef std::uint32_t v4u __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));

// Lanes below 1e-10 in magnitude, and lanes that are not finite, become 0.0.
inline v4f flush_tiny(v4f v) {
  const v4u abs_mask = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
  const float big = std::numeric_limits<float>::max();
  const v4f tiny = {1e-10f, 1e-10f, 1e-10f, 1e-10f};
  const v4f largest = {big, big, big, big};
  v4f magnitude = reinterpret_cast<v4f>(reinterpret_cast<v4u>(v) & abs_mask);
  v4i keep = (magnitude >= tiny) & (magnitude <= largest);  // NaN compares false
  return reinterpret_cast<v4f>(reinterpret_cast<v4i>(v) & keep);
}
}  // namespace

void EqSource::process_stereo_frames(float* x, std::size_t frames) {
  v4f s1[kEqBands], s2[kEqBands];
  for (std::size_t b = 0; b < kEqBands; ++b) {
    s1[b] = v4f{left_filters_[b].s1, right_filters_[b].s1, 0, 0};
    s2[b] = v4f{left_filters_[b].s2, right_filters_[b].s2, 0, 0};
  }
  const v4f pre = {preamp_, preamp_, 0, 0};
  for (std::size_t f = 0; f < frames; ++f) {
    v4f v = flush_tiny(v4f{x[2 * f], x[2 * f + 1], 0, 0} * pre);
    for (std::size_t b = 0; b < kEqBands; ++b) {
      // Both banks always hold the same coefficients.
      const Coefficients& c = left_filters_[b].c;
      v4f y = c.b0 * v + s1[b];
      s1[b] = c.b1 * v - c.a1 * y + s2[b];
      s2[b] = c.b2 * v - c.a2 * y;
      v = y;
    }
    x[2 * f] = soft_clip(v[0]);
    x[2 * f + 1] = soft_clip(v[1]);
  }
  for (std::size_t b = 0; b < kEqBands; ++b) {
    left_filters_[b].s1 = s1[b][0];
    right_filters_[b].s1 = s1[b][1];
    left_filters_[b].s2 = s2[b][0];
    right_filters_[b].s2 = s2[b][1];
  }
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
