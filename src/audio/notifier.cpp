/*
 * Carries track events to one detached thread through a ring of numbered slots. post() claims a
 * position, fills its slot, publishes it and wakes the thread; run() emits in position order and
 * counts; flush() waits for that count to reach the positions claimed.
 */
#include "audio/notifier.h"

#include <chrono>

#include "app_api/app.h"

namespace md::audio {

void notify_track_ending_soon(EventSink& app) {
  try {
    app.emit("track-ending-soon");
  } catch (...) {
  }
}

void notify_track_finished(EventSink& app) {
  try {
    app.emit("track-finished");
  } catch (...) {
  }
}

TrackNotifier& TrackNotifier::instance() {
  // Never destroyed: the thread runs until the process ends.
  static TrackNotifier* n = new TrackNotifier();
  return *n;
}

TrackNotifier::TrackNotifier() {
  for (std::size_t i = 0; i < kSize; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
  sem_init(&wake_, 0, 0);
  // Started last, because run() uses the slots and the semaphore at once.
  thread_ = std::thread([this] { run(); });
  thread_.detach();
}

bool TrackNotifier::post(EventSink* app, TrackEvent ev) noexcept {
  // A bounded multi-producer queue: each slot's sequence says whose turn it is.
  std::uint64_t pos = enqueue_pos_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = slots_[pos % kSize];
    std::uint64_t seq = s.seq.load(std::memory_order_acquire);
    // Zero: the slot is free for pos. Negative: it still holds the event from 1024 positions
    // earlier, so the ring is full. Positive: another producer took pos.
    auto diff = static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(pos);
    if (diff == 0) {
      if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        s.app = app;
        s.ev = ev;
        s.seq.store(pos + 1, std::memory_order_release);
        sem_post(&wake_);
        return true;
      }
    } else if (diff < 0) {
      return false;
    } else {
      pos = enqueue_pos_.load(std::memory_order_relaxed);
    }
  }
}

void TrackNotifier::run() {
  for (;;) {
    while (sem_wait(&wake_) != 0) {
    }
    for (;;) {
      Slot& s = slots_[dequeue_pos_ % kSize];
      if (s.seq.load(std::memory_order_acquire) != dequeue_pos_ + 1) break;
      EventSink* app = s.app;
      TrackEvent ev = s.ev;
      // Reopens the slot for the next lap, position 5 becoming 1029; app and ev are copied first
      // because a producer may now overwrite them.
      s.seq.store(dequeue_pos_ + kSize, std::memory_order_release);
      ++dequeue_pos_;
      if (ev == TrackEvent::EndingSoon)
        notify_track_ending_soon(*app);
      else
        notify_track_finished(*app);
      // Counts failed emits too, or flush() would never return.
      emitted_.fetch_add(1, std::memory_order_release);
    }
  }
}

void TrackNotifier::flush() {
  std::uint64_t target = enqueue_pos_.load(std::memory_order_acquire);
  while (emitted_.load(std::memory_order_acquire) < target)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace md::audio
