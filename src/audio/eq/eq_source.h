#pragma once
// The equalizer source: preamp, ten bands for the first and for the second channel, soft
// clip; it also advances the shared position counters every 1024 samples. Settings are
// picked up at those 1024-sample boundaries; nothing here locks or allocates.
#include <array>
#include <atomic>
#include <memory>

#include "audio/eq/biquad.h"
#include "audio/eq/stereo_cascade.h"
#include "audio/source.h"
#include "audio/state/audio_state.h"

namespace md::audio {

class EqSource : public Source {
 public:
  static constexpr std::uint64_t kBlock = 1024;

  EqSource(std::unique_ptr<Source> source, std::shared_ptr<EqGains> eq_gains,
           std::shared_ptr<std::atomic<float>> preamp_gain, std::shared_ptr<std::atomic<bool>> eq_enabled,
           std::shared_ptr<std::atomic<std::uint64_t>> frames_played, std::shared_ptr<AtomicF64> current_time);

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::optional<double> total_duration() const override { return source_->total_duration(); }
  std::size_t read(float* out, std::size_t n) override;

  Source& inner() { return *source_; }
  const std::array<float, kEqBands>& applied_gains() const { return applied_gains_; }
  // Stereo runs through the widest cascade the processor has; another variant can be
  // chosen (false, and nothing changes, when this processor cannot run it).
  bool set_cascade_lanes(CascadeLanes lanes);

 private:
  void block_update();
  void process(float* x, std::size_t n);
  void process_stereo_frames(float* x, std::size_t frames);
  float step(float x, std::size_t ch);

  std::unique_ptr<Source> source_;
  FilterBank left_filters_;
  FilterBank right_filters_;
  std::shared_ptr<EqGains> eq_gains_;
  std::shared_ptr<std::atomic<float>> preamp_gain_;
  std::shared_ptr<std::atomic<bool>> eq_enabled_;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_played_;
  std::shared_ptr<AtomicF64> current_time_;
  std::array<float, kEqBands> applied_gains_{};
  std::uint64_t sample_counter_ = 0;
  std::uint64_t block_remainder_ = 0;
  float preamp_ = 1.0f;
  bool eq_active_ = false;
  CascadeLanes lanes_ = CascadeLanes::Four;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
};

}  // namespace md::audio
