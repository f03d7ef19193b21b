#pragma once
// The status poller: "time-update" at most every 100 ms while the position moves, and
// "playback-status" about once a second whatever happens.
#include <chrono>
#include <memory>

#include "audio/state/audio_state.h"

namespace md {

class EventSink;

namespace audio {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class SystemClock : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override;
};

class StatusPoller {
 public:
  StatusPoller(EventSink& app, std::shared_ptr<AtomicF64> current_time, std::shared_ptr<SinkSlot> sink, Clock& clock);
  // One round: sleep 100 ms, then report what changed.
  void step();
  // Rounds forever.
  [[noreturn]] void run();

 private:
  EventSink& app_;
  std::shared_ptr<AtomicF64> current_time_;
  std::shared_ptr<SinkSlot> sink_;
  Clock& clock_;
  double last_time_ = 0.0;
  Clock::time_point last_status_;
};

// The poller's thread body: rounds forever.
[[noreturn]] void status_poller(EventSink& app, std::shared_ptr<AtomicF64> current_time, std::shared_ptr<SinkSlot> sink,
                                Clock& clock);

}  // namespace audio
}  // namespace md
