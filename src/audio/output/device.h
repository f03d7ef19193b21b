#pragma once
// The audio device as the sink sees it: opened with the device's own rate and channel
// count, it calls a renderer for every buffer it plays.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace md::audio {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Fills `frames` interleaved frames of the device's format. Called on the device's thread.
  virtual void render(float* out, std::size_t frames) noexcept = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint16_t channels() const = 0;
  // Starts calling r (which must outlive stop()).
  virtual void start(Renderer* r) = 0;
  // Stops calling; returns once no call is running.
  virtual void stop() = 0;
  // Lets the device go while nothing is to be played: its thread, and the sound server's
  // stream, end until resume(), which calls `r` again. A device that cannot let go keeps
  // running. resume() is false when the device could not be had again (the next resume
  // tries again).
  virtual void suspend() {}
  virtual bool resume(Renderer* r) {
    (void)r;
    return true;
  }
  // True once the device went away under a running stream (the sound server ended or
  // restarted, the device was unplugged): it plays no more until let go and taken back.
  virtual bool lost() const { return false; }
};

// A device that renders only when a test pulls from it.
class TestDevice : public AudioDevice {
 public:
  TestDevice(std::uint32_t rate, std::uint16_t channels) : rate_(rate), channels_(channels) {}
  std::uint32_t sample_rate() const override { return rate_; }
  std::uint16_t channels() const override { return channels_; }
  void start(Renderer* r) override { renderer_ = r; }
  void stop() override { renderer_ = nullptr; }
  // Renders `frames` frames, in device callbacks of at most `period` frames.
  std::vector<float> pull(std::size_t frames, std::size_t period = 1024);

 private:
  std::uint32_t rate_;
  std::uint16_t channels_;
  Renderer* renderer_ = nullptr;
};

// The output stream on a device; the sink made on it plays while it lives. A pause that
// lasts lets the device go (a paused player keeps no thread waking and no sound-server
// stream busy with silence); playing again takes it back. A device lost while playing is
// let go and taken back as soon as it can be had again.
class OutputStream {
 public:
  static constexpr std::chrono::milliseconds kSuspendAfter{3000};
  // How often a playing stream looks whether its device is still there, and how often it
  // tries to take back a device it lost.
  static constexpr std::chrono::milliseconds kLostCheck{250};
  static constexpr std::chrono::milliseconds kLostRetry{1000};

  explicit OutputStream(std::unique_ptr<AudioDevice> device, std::chrono::milliseconds suspend_after = kSuspendAfter,
                        std::chrono::milliseconds lost_check = kLostCheck,
                        std::chrono::milliseconds lost_retry = kLostRetry);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  AudioDevice& device() { return *device_; }
  // Keeps the renderer alive for the stream's life and starts the device on it.
  void attach(std::shared_ptr<Renderer> r);
  // Told when what the renderer plays pauses (true) or plays (false). After a lasting pause
  // the device is taken back on the stream's own thread, a moment after playing was asked.
  void set_paused(bool paused);
  bool suspended() const;

 private:
  void idle_loop();

  std::unique_ptr<AudioDevice> device_;
  std::shared_ptr<Renderer> renderer_;
  const std::chrono::milliseconds suspend_after_;
  const std::chrono::milliseconds lost_check_;
  const std::chrono::milliseconds lost_retry_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool paused_ = false;
  bool suspended_ = false;
  bool lost_ = false;  // let go because the device went away, not for a pause
  bool quit_ = false;
  std::uint64_t changes_ = 0;
  std::thread idle_;
};

}  // namespace md::audio
