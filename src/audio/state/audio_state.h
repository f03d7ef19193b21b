#pragma once
// The player state: one record of shared handles through which the playback commands,
// the audio thread and the status poller cooperate.
//
// Lock order: current_path, start_time, end_time, then sink, then seek_sender.
// The sink's own controls are taken inside `sink`. The audio thread never takes `sink`.
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/state/seek_channel.h"

namespace md {

class EventSink;
// The system media controls object; made and used by the desktop integration.
class MediaControls;

namespace audio {
class Sink;
}

// A value behind its own mutex, held only for the moment of a read or write.
template <class T>
struct Locked {
  Locked() = default;
  explicit Locked(T v) : value(std::move(v)) {}
  T get() {
    std::lock_guard l(mu);
    return value;
  }
  void set(T v) {
    std::lock_guard l(mu);
    value = std::move(v);
  }
  std::mutex mu;
  T value{};
};

// An f64 kept as its bits in an atomic u64.
class AtomicF64 {
 public:
  explicit AtomicF64(double v = 0.0) : bits_(std::bit_cast<std::uint64_t>(v)) {}
  double load() const noexcept { return std::bit_cast<double>(bits_.load(std::memory_order_relaxed)); }
  void store(double v) noexcept { bits_.store(std::bit_cast<std::uint64_t>(v), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> bits_;
};

constexpr std::size_t kEqBands = 10;
using EqGains = std::array<std::atomic<float>, kEqBands>;
// The `sink` member: the lock every playback command holds around its sink operations.
using SinkSlot = Locked<std::shared_ptr<audio::Sink>>;

struct AudioState {
  std::shared_ptr<SinkSlot> sink;
  std::shared_ptr<EqGains> eq_gains;                    // linear gains, 1.0 neutral
  std::shared_ptr<std::atomic<float>> preamp_gain;      // linear factor
  std::shared_ptr<std::atomic<bool>> eq_enabled;
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate;  // Hz of the current track
  std::shared_ptr<Locked<std::optional<std::string>>> current_path;
  std::shared_ptr<Locked<std::optional<double>>> start_time;  // seconds in the file
  std::shared_ptr<Locked<std::optional<double>>> end_time;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_played;  // of the current track
  std::shared_ptr<Locked<std::shared_ptr<MediaControls>>> media_controls;
  std::shared_ptr<Locked<std::optional<audio::SeekSender>>> seek_sender;
  std::shared_ptr<AtomicF64> current_time;  // seconds from the current track's start
  std::shared_ptr<Locked<std::optional<std::uintptr_t>>> last_foreground_window;
};

// The initial values: the given sink, gains and preamp 1.0, equalizer off, 44100 Hz,
// no current track, counters 0.
std::shared_ptr<AudioState> make_audio_state(std::shared_ptr<audio::Sink> sink);

struct PlaybackStatus {
  bool is_empty = true;
  bool is_paused = false;
  float volume = 1.0f;

  // {"is_empty":..,"is_paused":..,"volume":..}, the volume printed as the f32 it is.
  nlohmann::ordered_json to_json() const;
};

// An f32 as the JSON number that reads back as the same f32 (0.7f prints 0.7).
nlohmann::ordered_json f32_json(float v);

// Reads the sink's status; call with the sink's lock held.
PlaybackStatus read_playback_status(const audio::Sink& sink);
// Locks `sink`, reads the status and emits "playback-status" while still holding it.
void emit_playback_status(EventSink& app, SinkSlot& sink);

// Seconds x rate as frames, saturating: negative or NaN gives 0, too large the maximum.
std::uint64_t frames_from_seconds(double rate, double seconds);

}  // namespace md
