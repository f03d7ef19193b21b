#pragma once
// Hands the audio thread's track events ("track-ending-soon", "track-finished") to the page
// in the order they were produced. The audio thread posts into a fixed ring without locks
// or allocation; one long-lived thread emits them.
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace md {
class EventSink;
}

namespace md::audio {

enum class TrackEvent : std::uint8_t { EndingSoon, Finished };

// Emit "track-ending-soon" / "track-finished" (payload null) to every window; a failed
// emit is dropped. The notifier's thread calls them, in the order the audio produced them.
void notify_track_ending_soon(EventSink& app);
void notify_track_finished(EventSink& app);

class TrackNotifier {
 public:
  // The process's notifier; its thread starts at the first call (make that call from a
  // command, never from the audio thread).
  static TrackNotifier& instance();

  // Lock-free and allocation-free; false when the ring is full (the event is dropped).
  bool post(EventSink* app, TrackEvent ev) noexcept;
  // Waits until every event posted so far has been emitted.
  void flush();

  TrackNotifier(const TrackNotifier&) = delete;
  TrackNotifier& operator=(const TrackNotifier&) = delete;

 private:
  TrackNotifier();
  void run();

  static constexpr std::size_t kSize = 1024;
  struct Slot {
    std::atomic<std::uint64_t> seq;
    EventSink* app;
    TrackEvent ev;
  };
  std::array<Slot, kSize> slots_;
  std::atomic<std::uint64_t> enqueue_pos_{0};
  std::uint64_t dequeue_pos_ = 0;
  std::atomic<std::uint64_t> emitted_{0};
  sem_t wake_;
  std::thread thread_;
};

}  // namespace md::audio
