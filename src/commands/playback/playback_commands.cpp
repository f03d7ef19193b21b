/*
 * Loads, queues and seeks tracks and adjusts the sink and equalizer for the command table. A track
 * becomes a chain of decoder, equalizer and TrackSource, built by assemble; the receiver of a new
 * seek channel goes into the decoder, while its sender goes to the TrackSource and, for a track
 * that is current at once, into state.seek_sender. The code here uses the sink itself only under
 * its mutex, while gains, rate and position are atomics.
 */
#include "commands/playback/playback_commands.h"

#include "audio/decoder/decoder_source.h"
#include "audio/eq/eq_source.h"
#include "audio/sink.h"
#include "audio/track_source.h"
#include "lib/bridge/command_table.h"

namespace md {
namespace playback {
namespace {

constexpr const char* kCannotSeek = "Cannot seek right now";

std::unique_ptr<audio::DecoderSource> open_or_fail(const std::string& path, std::optional<double> start,
                                                   std::optional<double> end) {
  try {
    return audio::open_track(path, start, end);
  } catch (const audio::OpenError& e) {
    throw CommandFailure(e.what());
  } catch (const audio::ff::Error& e) {
    throw CommandFailure(e.what());
  }
}

// The equalizer and track sources around a decoding source that already has its receiver.
std::unique_ptr<audio::TrackSource> assemble(AppHandle& app, AudioState& state,
                                             std::unique_ptr<audio::DecoderSource> decoder, audio::SeekSender sender,
                                             bool reset_position_on_start, const std::string& path,
                                             std::optional<double> start, std::optional<double> end) {
  // Zero stands for an unknown length and keeps TrackSource from posting EndingSoon.
  double total_seconds = decoder->total_duration().value_or(0.0);
  // The gains and the switch are the shared objects that update_eq, set_preamp and toggle_eq store
  // into, which lets those commands work without the sink's lock or a new chain.
  auto eq = std::make_unique<audio::EqSource>(std::move(decoder), state.eq_gains, state.preamp_gain, state.eq_enabled,
                                              state.frames_played, state.current_time);
  audio::CurrentTrackValues current{path,          start, end, state.sample_rate, state.current_path,
                                    state.start_time, state.end_time};
  return std::make_unique<audio::TrackSource>(std::move(eq), &app, std::move(sender), state.seek_sender,
                                              state.frames_played, state.current_time, total_seconds,
                                              reset_position_on_start, std::move(current));
}

// Replaces whatever is in the sink. The old audio stops before the file is opened, so a failed
// open leaves the sink stopped and cleared; unwinding then destroys rx, which closes the channel,
// and a send through the sender left in the slot is refused.
void load_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                std::optional<double> end, bool play) {
  {
    // Stored first, so they hold the new values even when the file then fails to open.
    std::lock_guard lp(state.current_path->mu);
    // The three locks are let go before the sink's is taken, because seek_track reads these values
    // while holding the sink's; nesting them the other way round here could deadlock.
    std::lock_guard ls(state.start_time->mu);
    std::lock_guard le(state.end_time->mu);
    state.current_path->value = path;
    state.start_time->value = start;
    state.end_time->value = end;
  }
  {
    std::lock_guard sink_lock(state.sink->mu);
    audio::Sink& sink = *state.sink->value;
    sink.stop();
    sink.clear();
    auto [tx, rx] = audio::make_seek_channel();
    // The slot gets a copy; tx itself moves into the TrackSource below, which publishes it again
    // at its first read.
    state.seek_sender->set(tx);
    auto decoder = open_or_fail(path, start, end);
    decoder->set_seek_receiver(std::move(rx));
    state.sample_rate->store(decoder->sample_rate(), std::memory_order_relaxed);
    state.frames_played->store(0, std::memory_order_relaxed);
    state.current_time->store(0.0);
    sink.append(assemble(app, state, std::move(decoder), std::move(tx), true, path, start, end));
    if (play)
      sink.play();
    else
      sink.pause();
  }
  emit_playback_status(app, *state.sink);
}

}  // namespace

void play_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                std::optional<double> end) {
  load_track(app, state, path, start, end, true);
}

void preload_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                   std::optional<double> end) {
  load_track(app, state, path, start, end, false);
}

// The file is opened before the sink is touched, so a failed open leaves the current track alone.
// No shared path, rate or position is stored here: the TrackSource does that at its first read,
// and the true passed to assemble makes it zero the position then.
void prequeue_next_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                         std::optional<double> end) {
  auto [tx, rx] = audio::make_seek_channel();
  auto decoder = open_or_fail(path, start, end);
  decoder->set_seek_receiver(std::move(rx));
  auto source = assemble(app, state, std::move(decoder), std::move(tx), true, path, start, end);
  std::lock_guard sink_lock(state.sink->mu);
  state.sink->value->append(std::move(source));
}

// Works in two ways. While the sink runs, the request goes through the channel to the decoder;
// while it is paused, a new chain is built at the target and swapped in. The loop starts over when
// the sink was resumed or the track changed during the build.
void seek_track(AppHandle& app, AudioState& state, double seconds) {
  for (;;) {
    bool paused;
    {
      std::lock_guard sink_lock(state.sink->mu);
      paused = state.sink->value->is_paused();
    }
    if (!paused) {
      {
        // Held across the send and both stores, so that TrackSource::start, which swaps the slot
        // under the same lock, cannot change the current sender between them.
        std::lock_guard l(state.seek_sender->mu);
        if (!state.seek_sender->value || !state.seek_sender->value->send(seconds)) throw CommandFailure(kCannotSeek);
        std::uint32_t rate = state.sample_rate->load(std::memory_order_relaxed);
        state.frames_played->store(frames_from_seconds(rate, seconds), std::memory_order_relaxed);
        state.current_time->store(seconds);
      }
      // The decoding source moves at its next frame boundary and reports where it landed.
      emit_playback_status(app, *state.sink);
      return;
    }

    // Paused: a paused sink pulls nothing, so the pipeline is rebuilt at the new position.
    // The file is opened and positioned before `sink` is taken, so that the calls which
    // need the sink meanwhile (status, volume) do not wait for the disk.
    std::optional<std::string> path = state.current_path->get();
    std::optional<double> start = state.start_time->get();
    std::optional<double> end = state.end_time->get();
    if (!path) throw CommandFailure(kCannotSeek);
    // This sender stays out of the shared slot until the swap is certain; a retry simply drops the
    // channel with its decoder.
    auto [tx, rx] = audio::make_seek_channel();
    auto decoder = open_or_fail(*path, start, end);
    decoder->set_seek_receiver(std::move(rx));
    std::string error;
    audio::seek_source(*decoder, seconds, error);  // refused: the source stays where opening left it
    {
      std::lock_guard sink_lock(state.sink->mu);
      audio::Sink& sink = *state.sink->value;
      // Played or replaced meanwhile: the seek goes to what is there now.
      if (!sink.is_paused()) continue;
      // Compared with the copies taken before opening. A retry releases the lock and the prepared
      // decoder, then decides again from the state it finds.
      if (state.current_path->get() != path || state.start_time->get() != start || state.end_time->get() != end)
        continue;
      sink.stop();
      sink.clear();
      state.seek_sender->set(tx);
      // The position is where the audio is.
      std::uint64_t frames = decoder->samples_emitted() / decoder->channels();
      state.sample_rate->store(decoder->sample_rate(), std::memory_order_relaxed);
      // With 882,000 samples emitted in stereo, frames is 441,000, which at 44,100 Hz gives 10.0
      // s. Taking it from the decoder rather than from seconds keeps the position right after a
      // refused seek.
      state.frames_played->store(frames, std::memory_order_relaxed);
      state.current_time->store(static_cast<double>(frames) / decoder->sample_rate());
      // Passes false, since a reset at the first read after resuming would throw away the position
      // just stored.
      sink.append(assemble(app, state, std::move(decoder), std::move(tx), false, *path, start, end));
      sink.pause();
    }
    emit_playback_status(app, *state.sink);
    return;
  }
}

void set_playback_state(AppHandle& app, AudioState& state, bool play) {
  {
    std::lock_guard sink_lock(state.sink->mu);
    if (play)
      state.sink->value->play();
    else
      state.sink->value->pause();
  }
  emit_playback_status(app, *state.sink);
}

PlaybackStatus get_playback_status(AudioState& state) {
  std::lock_guard lock(state.sink->mu);
  return read_playback_status(*state.sink->value);
}

void set_volume(AudioState& state, float volume) {
  std::lock_guard lock(state.sink->mu);
  state.sink->value->set_volume(volume);
}

void update_eq(AudioState& state, std::uint64_t index, float gain) {
  if (index < kEqBands) (*state.eq_gains)[index].store(gain, std::memory_order_relaxed);
}

void set_preamp(AudioState& state, float gain) { state.preamp_gain->store(gain, std::memory_order_relaxed); }

void toggle_eq(AudioState& state, bool enabled) { state.eq_enabled->store(enabled, std::memory_order_relaxed); }

// Frames over rate: 96,000 frames at 48,000 Hz are 2.0 s. A rate of 0 falls back to 44,100 to
// avoid dividing by zero.
double get_audio_time(AudioState& state) {
  double frames = static_cast<double>(state.frames_played->load(std::memory_order_relaxed));
  std::uint32_t rate = state.sample_rate->load(std::memory_order_relaxed);
  return frames / (rate == 0 ? 44100.0 : static_cast<double>(rate));
}

}  // namespace playback

void register_playback_commands(CommandTable& table) {
  using nlohmann::ordered_json;
  using LoadFn = void (*)(AppHandle&, AudioState&, const std::string&, std::optional<double>, std::optional<double>);
  // The stored handler outlives this call, so it holds fn by value; table is captured by reference
  // only in add_load, which runs here alone.
  auto add_load = [&table](const char* name, LoadFn fn) {
    table.add_value(name, [fn](const Args& a, const Supplied& s) -> ordered_json {
      std::string path = a.text("path");
      std::optional<double> start = a.optional_f64("startTime");
      std::optional<double> end = a.optional_f64("endTime");
      fn(*s.app, *s.state, path, start, end);
      return nullptr;
    });
  };
  add_load("play_track", &playback::play_track);
  add_load("preload_track", &playback::preload_track);
  add_load("prequeue_next_track", &playback::prequeue_next_track);
  // The return type is written out because a lambda returning nullptr would otherwise deduce
  // std::nullptr_t.
  table.add_value("set_playback_state", [](const Args& a, const Supplied& s) -> ordered_json {
    playback::set_playback_state(*s.app, *s.state, a.boolean("play"));
    return nullptr;
  });
  table.add_value("seek_track", [](const Args& a, const Supplied& s) -> ordered_json {
    playback::seek_track(*s.app, *s.state, a.f64("seconds"));
    return nullptr;
  });
  table.add_value("get_playback_status", [](const Args&, const Supplied& s) {
    return playback::get_playback_status(*s.state).to_json();
  });
  table.add_value("set_volume", [](const Args& a, const Supplied& s) -> ordered_json {
    playback::set_volume(*s.state, a.f32("volume"));
    return nullptr;
  });
  table.add_value("update_eq", [](const Args& a, const Supplied& s) -> ordered_json {
    // Named locals fix the order in which the arguments are read; inside one call's argument list
    // C++ leaves it open.
    std::uint64_t index = a.index("index");
    float gain = a.f32("gain");
    playback::update_eq(*s.state, index, gain);
    return nullptr;
  });
  table.add_value("set_preamp", [](const Args& a, const Supplied& s) -> ordered_json {
    playback::set_preamp(*s.state, a.f32("gain"));
    return nullptr;
  });
  table.add_value("toggle_eq", [](const Args& a, const Supplied& s) -> ordered_json {
    playback::toggle_eq(*s.state, a.boolean("enabled"));
    return nullptr;
  });
  table.add_value("get_audio_time", [](const Args&, const Supplied& s) -> ordered_json {
    return playback::get_audio_time(*s.state);
  });
}

}  // namespace md
