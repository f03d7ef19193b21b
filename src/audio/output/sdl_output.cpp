#include "audio/output/sdl_output.h"

#include <SDL.h>

#include <cstdio>
#include <mutex>

namespace md::audio {
namespace {

// Owns SDL's audio subsystem for as long as a device is open.
struct SdlAudioSubsystem {
  SdlAudioSubsystem() : ok(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
  ~SdlAudioSubsystem() {
    if (ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
  SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;
  bool ok;
};

// One opened SDL device.
struct SdlDeviceId {
  SDL_AudioDeviceID id = 0;
  ~SdlDeviceId() {
    if (id != 0) SDL_CloseAudioDevice(id);
  }
};

class SdlDevice : public AudioDevice {
 public:
  SdlDevice(std::unique_ptr<SdlAudioSubsystem> sub, std::uint32_t rate, std::uint16_t channels)
      : sub_(std::move(sub)), rate_(rate), channels_(channels) {}
  ~SdlDevice() override { dev_.reset(); }

  bool open(const SDL_AudioSpec& want, std::string& error) {
    SDL_AudioSpec spec = want;
    spec.callback = &SdlDevice::callback;
    spec.userdata = this;
    SDL_AudioSpec have{};
    dev_ = std::make_unique<SdlDeviceId>();
    dev_->id = SDL_OpenAudioDevice(nullptr, 0, &spec, &have,
                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (dev_->id == 0) {
      error = SDL_GetError();
      return false;
    }
    rate_ = static_cast<std::uint32_t>(have.freq);
    channels_ = have.channels;
    // Opened again after a suspend with the format the sink was made for: SDL converts
    // should the system's default device have changed meanwhile.
    spec_ = spec;
    spec_.freq = have.freq;
    spec_.channels = have.channels;
    return true;
  }

  std::uint32_t sample_rate() const override { return rate_; }
  std::uint16_t channels() const override { return channels_; }

  void start(Renderer* r) override {
    SDL_LockAudioDevice(dev_->id);
    renderer_ = r;
    SDL_UnlockAudioDevice(dev_->id);
    SDL_PauseAudioDevice(dev_->id, 0);
  }
  void stop() override {
    if (!dev_ || dev_->id == 0) return;
    SDL_PauseAudioDevice(dev_->id, 1);
    SDL_LockAudioDevice(dev_->id);  // waits for a running callback
    renderer_ = nullptr;
    SDL_UnlockAudioDevice(dev_->id);
  }
  void suspend() override {
    if (!dev_ || dev_->id == 0) return;
    dev_.reset();  // closing waits for a running callback and ends the device's thread
  }
  bool resume(Renderer* r) override {
    if (dev_ && dev_->id != 0) {
      start(r);
      return true;
    }
    SDL_AudioSpec spec = spec_;
    auto dev = std::make_unique<SdlDeviceId>();
    renderer_ = nullptr;
    dev->id = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (dev->id == 0) {
      // Said once until the device is had again, not at every try.
      if (!open_failed_) std::fprintf(stderr, "The audio device could not be opened again: %s\n", SDL_GetError());
      open_failed_ = true;
      return false;
    }
    open_failed_ = false;
    dev_ = std::move(dev);
    start(r);
    return true;
  }
  // SDL marks a device it lost (its sound server gone) as stopped, and goes on calling
  // back into nothing.
  bool lost() const override { return dev_ && dev_->id != 0 && SDL_GetAudioDeviceStatus(dev_->id) == SDL_AUDIO_STOPPED; }

 private:
  static void SDLCALL callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<SdlDevice*>(userdata);
    auto* out = reinterpret_cast<float*>(stream);
    std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * self->channels_);
    if (self->renderer_) {
      self->renderer_->render(out, frames);
    } else {
      SDL_memset(stream, 0, static_cast<std::size_t>(len));
    }
  }

  std::unique_ptr<SdlAudioSubsystem> sub_;
  std::unique_ptr<SdlDeviceId> dev_;
  SDL_AudioSpec spec_{};
  std::uint32_t rate_;
  std::uint16_t channels_;
  Renderer* renderer_ = nullptr;
  bool open_failed_ = false;
};

}  // namespace

std::unique_ptr<AudioDevice> open_sdl_default_device(std::string& error) {
  auto sub = std::make_unique<SdlAudioSubsystem>();
  if (!sub->ok) {
    error = SDL_GetError();
    if (error.empty()) error = "NoDevice";
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.channels = 2;
  SDL_AudioSpec def{};
  if (SDL_GetDefaultAudioInfo(nullptr, &def, 0) == 0 && def.freq > 0 && def.channels > 0) {
    want.freq = def.freq;
    want.channels = def.channels;
  }
  want.format = AUDIO_F32SYS;
  // About 90 ms a block. The sound server's target latency is one block: with 1024
  // frames (23 ms) a callback that a busy machine schedules a little late is already a
  // gap in the output.
  want.samples = 4096;
  auto dev = std::make_unique<SdlDevice>(std::move(sub), 0, 0);
  std::string open_error;
  if (!dev->open(want, open_error)) {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || SDL_GetNumAudioDevices(0) <= 0) {
      error = "NoDevice";
    } else {
      error = open_error;
    }
    return nullptr;
  }
  return dev;
}

}  // namespace md::audio
