/*
 * Passes the equalizer's samples through unchanged and ties the track's shared state and events to
 * them. The first read runs start, which puts this track's sender, rate, path and times into the
 * shared slots before a sample is pulled; each read then checks the time left, pulls, and checks
 * for the end.
 */
#include "audio/track_source.h"

#include "audio/notifier.h"

namespace md::audio {

TrackSource::TrackSource(std::unique_ptr<EqSource> source, EventSink* app, SeekSender seek_sender,
                         std::shared_ptr<Locked<std::optional<SeekSender>>> seek_slot,
                         std::shared_ptr<std::atomic<std::uint64_t>> frames_played,
                         std::shared_ptr<AtomicF64> current_time, double total_seconds, bool reset_position_on_start,
                         CurrentTrackValues current)
    : source_(std::move(source)),
      app_handle_(app),
      seek_sender_(std::move(seek_sender)),
      seek_slot_(std::move(seek_slot)),
      frames_played_(std::move(frames_played)),
      current_time_(std::move(current_time)),
      total_seconds_(total_seconds),
      sample_rate_(source_->sample_rate()),
      reset_position_on_start_(reset_position_on_start),
      current_(std::move(current)) {
  TrackNotifier::instance();  // its thread starts here, never on the audio thread
}

void TrackSource::start() {
  started_ = true;
  {
    // The sender that was there is kept alive here until this source goes, so it is not
    // released on the audio thread.
    std::lock_guard l(seek_slot_->mu);
    std::optional<SeekSender> mine = seek_sender_;
    std::swap(seek_slot_->value, mine);
    seek_sender_previous_ = std::move(mine);
  }
  // False after a paused seek, where seek_track has already stored the landing position that a
  // reset would wipe.
  if (reset_position_on_start_) {
    frames_played_->store(0, std::memory_order_relaxed);
    current_time_->store(0.0);
  }
  current_.sample_rate->store(sample_rate_, std::memory_order_relaxed);
  {
    std::lock_guard l(current_.current_path->mu);
    // The swap leaves the former path in current_, so its string is not freed during a read.
    std::swap(current_.current_path->value, current_.path);
  }
  current_.start_time->set(current_.start);
  current_.end_time->set(current_.end);
}

std::size_t TrackSource::read(float* out, std::size_t n) {
  if (!started_) start();
  if (!ending_soon_sent_ && total_seconds_ > 0.0) {
    // 8,600,000 frames at 44,100 Hz are about 195.01 s, so a 200 s track posts here.
    double played = static_cast<double>(frames_played_->load(std::memory_order_relaxed)) / sample_rate_;
    if (total_seconds_ - played < 5.0) {
      ending_soon_sent_ = true;
      TrackNotifier::instance().post(app_handle_, TrackEvent::EndingSoon);
    }
  }
  std::size_t got = source_->read(out, n);
  // A short read counts as the end, so source_ must fill n until then.
  if (got < n && !finished_sent_) {
    finished_sent_ = true;
    TrackNotifier::instance().post(app_handle_, TrackEvent::Finished);
  }
  return got;
}

}  // namespace md::audio
