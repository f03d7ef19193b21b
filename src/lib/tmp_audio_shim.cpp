// TEMPORARY: stands in for the audio engine (md_audio) until it is merged, so that the
// program starts and answers the playback-status commands. Delete this file when
// md_audio and md_playback_commands are available; the build then stops using it.
#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>

#include "audio/engine.h"
#include "lib/tmp_audio_shim.h"
#include "lib/bridge/command_table.h"

namespace md {

namespace audio {
OutputStream::~OutputStream() { SDL_CloseAudioDevice(dev_); }

std::unique_ptr<OutputStream> open_default_output(std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  if (SDL_GetNumAudioDevices(0) <= 0) {
    error = "NoDevice";
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (dev == 0) {
    error = SDL_GetError();
    return nullptr;
  }
  return std::make_unique<OutputStream>(dev);
}

std::shared_ptr<Sink> make_sink(OutputStream&, std::string&) { return std::make_shared<Sink>(); }
}  // namespace audio

struct AudioState {
  std::shared_ptr<audio::Sink> sink;
  std::atomic<float> volume{1.0f};
};

std::shared_ptr<AudioState> make_audio_state(std::shared_ptr<audio::Sink> sink) {
  auto s = std::make_shared<AudioState>();
  s->sink = std::move(sink);
  return s;
}

void start_status_poller(std::shared_ptr<AppHandle>, std::shared_ptr<AudioState>) {}

void register_playback_commands(CommandTable& table) {
  table.add_value("get_playback_status", [](const Args&, const Supplied& s) {
    nlohmann::ordered_json o;
    o["is_empty"] = true;
    o["is_paused"] = false;
    o["volume"] = static_cast<double>(s.state->volume.load());
    return o;
  });
  table.add_value("set_volume", [](const Args& a, const Supplied& s) -> nlohmann::ordered_json {
    s.state->volume = a.f32("volume");
    return nullptr;
  });
}

}  // namespace md
