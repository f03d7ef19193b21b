#pragma once
// The playback command bodies. They run on the main thread, one at a time; a failure is a
// CommandFailure carrying the text the page receives.
#include <cstdint>
#include <optional>
#include <string>

#include "audio/state/audio_state.h"

namespace md {

class AppHandle;
class CommandTable;

namespace playback {

// Makes the track current and plays it from start (or 0).
void play_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                std::optional<double> end);
// As play_track, but leaves the sink paused.
void preload_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                   std::optional<double> end);
// Queues the track behind the current one; it becomes current at its first sample.
void prequeue_next_track(AppHandle& app, AudioState& state, const std::string& path, std::optional<double> start,
                         std::optional<double> end);
// Moves the current track to `seconds` after its start.
void seek_track(AppHandle& app, AudioState& state, double seconds);
void set_playback_state(AppHandle& app, AudioState& state, bool play);
PlaybackStatus get_playback_status(AudioState& state);
void set_volume(AudioState& state, float volume);
// An index above 9 changes nothing.
void update_eq(AudioState& state, std::uint64_t index, float gain);
void set_preamp(AudioState& state, float gain);
void toggle_eq(AudioState& state, bool enabled);
double get_audio_time(AudioState& state);

}  // namespace playback

void register_playback_commands(CommandTable& table);

}  // namespace md
