#include "commands/playback/playback_commands.h"

#include "audio/sink.h"
#include "lib/bridge/command_table.h"

namespace md {
namespace playback {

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

double get_audio_time(AudioState& state) {
  double frames = static_cast<double>(state.frames_played->load(std::memory_order_relaxed));
  std::uint32_t rate = state.sample_rate->load(std::memory_order_relaxed);
  return frames / (rate == 0 ? 44100.0 : static_cast<double>(rate));
}

}  // namespace playback

void register_playback_commands(CommandTable& table) {
  using nlohmann::ordered_json;
  table.add_value("get_playback_status", [](const Args&, const Supplied& s) {
    return playback::get_playback_status(*s.state).to_json();
  });
  table.add_value("set_volume", [](const Args& a, const Supplied& s) -> ordered_json {
    playback::set_volume(*s.state, a.f32("volume"));
    return nullptr;
  });
  table.add_value("update_eq", [](const Args& a, const Supplied& s) -> ordered_json {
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
