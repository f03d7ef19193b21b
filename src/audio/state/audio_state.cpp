/*
 * Builds the shared player state and turns the sink's state into the status sent to the app.
 * read_playback_status takes the snapshot under the sink's lock, and to_json shapes it, with
 * f32_json keeping the volume short. frames_from_seconds stands apart as a saturating conversion.
 */
#include "audio/state/audio_state.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "audio/sink.h"
#include "app_api/app.h"

namespace md {

std::shared_ptr<AudioState> make_audio_state(std::shared_ptr<audio::Sink> sink) {
  auto s = std::make_shared<AudioState>();
  s->sink = std::make_shared<SinkSlot>(std::move(sink));
  s->eq_gains = std::make_shared<EqGains>();
  // A default gain would be 0, not the neutral 1.
  for (auto& g : *s->eq_gains) g.store(1.0f);
  s->preamp_gain = std::make_shared<std::atomic<float>>(1.0f);
  s->eq_enabled = std::make_shared<std::atomic<bool>>(false);
  s->sample_rate = std::make_shared<std::atomic<std::uint32_t>>(44100);
  s->current_path = std::make_shared<Locked<std::optional<std::string>>>();
  s->start_time = std::make_shared<Locked<std::optional<double>>>();
  s->end_time = std::make_shared<Locked<std::optional<double>>>();
  s->frames_played = std::make_shared<std::atomic<std::uint64_t>>(0);
  s->media_controls = std::make_shared<Locked<std::shared_ptr<MediaControls>>>();
  s->seek_sender = std::make_shared<Locked<std::optional<audio::SeekSender>>>();
  s->current_time = std::make_shared<AtomicF64>(0.0);
  s->last_foreground_window = std::make_shared<Locked<std::optional<std::uintptr_t>>>();
  return s;
}

nlohmann::ordered_json f32_json(float v) {
  if (!std::isfinite(v)) return nullptr;  // JSON has no such number
  char buf[64];
  // to_chars writes no terminator, and strtod needs one.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  *res.ptr = '\0';
  // Widening 0.7f directly would print as 0.699999988079071. Its shortest text is 0.7, and parsing
  // that gives the double that prints as 0.7.
  double d = std::strtod(buf, nullptr);
  return d;
}

nlohmann::ordered_json PlaybackStatus::to_json() const {
  nlohmann::ordered_json o;
  o["is_empty"] = is_empty;
  o["is_paused"] = is_paused;
  o["volume"] = f32_json(volume);
  return o;
}

PlaybackStatus read_playback_status(const audio::Sink& sink) {
  PlaybackStatus st;
  st.is_empty = sink.len() == 0;
  st.is_paused = sink.is_paused();
  st.volume = sink.volume();
  return st;
}

void emit_playback_status(EventSink& app, SinkSlot& sink) {
  std::lock_guard lock(sink.mu);
  PlaybackStatus st = read_playback_status(*sink.value);
  try {
    app.emit("playback-status", st.to_json());
  } catch (...) {
    // a failed emit is dropped
  }
}

std::uint64_t frames_from_seconds(double rate, double seconds) {
  double f = rate * seconds;
  // Written as a negation so that NaN lands here too.
  if (!(f > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, the first value that does not fit; casting it would be
  // undefined.
  if (f >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

}  // namespace md
