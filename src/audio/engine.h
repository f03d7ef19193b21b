#pragma once
// What the shell needs of the audio engine at start-up.
#include <memory>
#include <string>

namespace md {

class AppHandle;
class CommandTable;
struct AudioState;

namespace audio {

// The output stream on the system's default output device; playback runs while it lives.
class OutputStream;
// The sink that plays a queue of sources on the output stream.
class Sink;

// nullptr with `error` set ("NoDevice" when the system has no output device at all).
std::unique_ptr<OutputStream> open_default_output(std::string& error);
// nullptr with `error` set when no sink can be made on the stream.
std::shared_ptr<Sink> make_sink(OutputStream& stream, std::string& error);

}  // namespace audio

// The player state around a new sink, with the initial values of every member.
std::shared_ptr<AudioState> make_audio_state(std::shared_ptr<audio::Sink> sink);

// Starts the status poller thread (left to run until the process ends).
// Throws std::system_error when the thread cannot be started.
void start_status_poller(std::shared_ptr<AppHandle> app, std::shared_ptr<AudioState> state);

// Registers the playback commands and the four equalizer/time commands.
void register_playback_commands(CommandTable& table);

}  // namespace md
