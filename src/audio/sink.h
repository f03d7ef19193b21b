#pragma once
// The output sink: a queue of sources played on the device's audio thread. The moment the
// front source ends the next one continues at the very next frame, so queued tracks join
// without a gap. Each source's rate and channel count are adapted to the device.
//
// The audio thread takes no lock and allocates nothing while it renders: sources arrive
// through a fixed ring, ended sources leave through a lock-free list and are destroyed on
// the sink's own reaper thread. Controls (stop, clear, pause, volume) are atomics that the
// audio thread copies at its control check, every 5 ms of output.
#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/ffmpeg_util.h"
#include "audio/output/device.h"
#include "audio/source.h"

namespace md::audio {

class Sink : public Renderer {
 public:
  Sink(std::uint32_t device_rate, std::uint16_t device_channels);
  ~Sink() override;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Queues the source behind those already queued. Throws std::runtime_error when the
  // source's format cannot be adapted or the queue is full.
  void append(std::unique_ptr<Source> source);
  // Every source queued so far ends at the next control check without being pulled again.
  void stop();
  // Removes every queued source and leaves the sink paused. Returns once the audio thread
  // has let go of them, or after the clear timeout when the audio thread is stuck.
  void clear();
  void play();
  void pause();
  // Told of every pause and play (clear() pauses too), on the thread that asks for it; set
  // once, before the sink is used.
  void on_pause_change(std::function<void(bool paused)> f) { on_pause_ = std::move(f); }
  void set_volume(float v);
  bool is_paused() const { return paused_.load(std::memory_order_acquire); }
  float volume() const { return volume_.load(std::memory_order_acquire); }
  // Queued sources that have not ended.
  std::size_t len() const { return len_.load(std::memory_order_acquire); }

  std::uint32_t device_rate() const { return rate_; }
  std::uint16_t device_channels() const { return channels_; }
  // Frames of output between two control checks.
  std::size_t control_period() const { return ctrl_period_; }
  void set_clear_timeout(std::chrono::milliseconds t) { clear_timeout_ = t; }

  void render(float* out, std::size_t frames) noexcept override;

 private:
  struct Entry;
  static constexpr std::size_t kRing = 4096;
  static constexpr std::size_t kChunkFrames = 256;  // source frames per resampler call
  enum Owner : int { kIdle = 0, kAudio = 1, kMain = 2 };

  void control_check() noexcept;
  void apply_marks() noexcept;
  Entry* take_next() noexcept;
  void end_entry(Entry* e) noexcept;
  std::size_t produce(Entry& e, float* out, std::size_t frames) noexcept;
  void fill(float* out, std::size_t frames) noexcept;
  void reap();
  void reaper_loop();
  std::uint64_t mark() const noexcept;

  const std::uint32_t rate_;
  const std::uint16_t channels_;
  const std::size_t ctrl_period_;

  // Controls, written by any thread.
  std::atomic<bool> paused_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<std::uint64_t> stop_below_{0};
  std::atomic<std::uint64_t> clear_below_{0};
  std::atomic<std::uint64_t> applied_mark_{0};
  std::atomic<std::size_t> len_{0};
  std::chrono::milliseconds clear_timeout_{1000};
  std::function<void(bool)> on_pause_;

  // Producer side of the ring.
  std::mutex append_mu_;
  std::uint64_t next_seq_ = 1;
  std::array<std::atomic<Entry*>, kRing> ring_{};
  std::atomic<std::size_t> ring_head_{0};  // next to take (consumer)
  std::atomic<std::size_t> ring_tail_{0};  // next free (producer)

  // Render state, touched only by whoever holds owner_.
  std::atomic<int> owner_{kIdle};
  Entry* current_ = nullptr;
  std::size_t ctrl_left_ = 0;
  bool paused_now_ = false;
  float volume_now_ = 1.0f;

  // Ended sources waiting for the reaper.
  std::atomic<Entry*> dead_{nullptr};
  std::mutex reap_mu_;
  sem_t reap_sem_;
  std::atomic<bool> stopping_{false};
  std::thread reaper_;
};

}  // namespace md::audio
