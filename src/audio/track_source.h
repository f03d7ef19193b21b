#pragma once
// The outermost source of a track. At its first sample it makes its track the current one
// (the gapless hand-over); it announces "track-ending-soon" once under 5 s left and
// "track-finished" once at the end, through the track notifier.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/eq/eq_source.h"
#include "audio/source.h"
#include "audio/state/audio_state.h"
#include "audio/state/seek_channel.h"

namespace md {
class EventSink;
}

namespace md::audio {

// What the first sample stores into the player state.
struct CurrentTrackValues {
  std::optional<std::string> path;
  std::optional<double> start;
  std::optional<double> end;
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate;
  std::shared_ptr<Locked<std::optional<std::string>>> current_path;
  std::shared_ptr<Locked<std::optional<double>>> start_time;
  std::shared_ptr<Locked<std::optional<double>>> end_time;
};

class TrackSource : public Source {
 public:
  TrackSource(std::unique_ptr<EqSource> source, EventSink* app, SeekSender seek_sender,
              std::shared_ptr<Locked<std::optional<SeekSender>>> seek_slot,
              std::shared_ptr<std::atomic<std::uint64_t>> frames_played, std::shared_ptr<AtomicF64> current_time,
              double total_seconds, bool reset_position_on_start, CurrentTrackValues current);

  std::uint16_t channels() const override { return source_->channels(); }
  std::uint32_t sample_rate() const override { return source_->sample_rate(); }
  std::optional<double> total_duration() const override { return source_->total_duration(); }
  std::size_t read(float* out, std::size_t n) override;

  bool started() const { return started_; }
  bool ending_soon_sent() const { return ending_soon_sent_; }
  bool finished_sent() const { return finished_sent_; }

 private:
  void start();

  std::unique_ptr<EqSource> source_;
  EventSink* app_handle_;
  SeekSender seek_sender_;
  std::shared_ptr<Locked<std::optional<SeekSender>>> seek_slot_;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_played_;
  std::shared_ptr<AtomicF64> current_time_;
  double total_seconds_;
  std::uint32_t sample_rate_;
  bool ending_soon_sent_ = false;
  bool finished_sent_ = false;
  bool started_ = false;
  bool reset_position_on_start_;
  CurrentTrackValues current_;
  std::optional<SeekSender> seek_sender_previous_;
};

}  // namespace md::audio
