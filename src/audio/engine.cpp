/*
 * Opens the default output, ties a sink to it and starts the status poller thread. The stream must
 * exist first, because the sink takes its sample rate and channel count from the stream's device.
 */
#include "audio/engine.h"

#include <thread>

#include "audio/output/device.h"
#include "audio/output/sdl_output.h"
#include "audio/poller.h"
#include "audio/sink.h"
#include "audio/state/audio_state.h"
#include "app_api/app.h"

namespace md {
namespace audio {

std::unique_ptr<OutputStream> open_default_output(std::string& error) {
  auto device = open_sdl_default_device(error);
  if (!device) return nullptr;
  return std::make_unique<OutputStream>(std::move(device));
}

std::shared_ptr<Sink> make_sink(OutputStream& stream, std::string& error) {
  try {
    auto sink = std::make_shared<Sink>(stream.device().sample_rate(), stream.device().channels());
    // The callback holds a plain reference, so `stream` must outlive any pause change; it is in
    // place before the stream gets the sink.
    sink->on_pause_change([&stream](bool paused) { stream.set_paused(paused); });
    stream.attach(sink);
    return sink;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace audio

void start_status_poller(std::shared_ptr<AppHandle> app, std::shared_ptr<AudioState> state) {
  // The capture keeps `app` alive for the detached thread, since the poller receives only a
  // reference to it.
  std::thread([app = std::move(app), current_time = state->current_time, sink = state->sink]() mutable {
    audio::SystemClock clock;
    audio::status_poller(*app, current_time, sink, clock);
  }).detach();
}

}  // namespace md
