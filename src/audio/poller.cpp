/*
 * Turns the shared playback position and the sink's state into app events. Each round sleeps
 * first, then compares the position with the last one reported and the clock with the last status
 * time.
 */
#include "audio/poller.h"

#include <cmath>
#include <thread>

#include "audio/sink.h"
#include "app_api/app.h"

namespace md::audio {

void SystemClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

StatusPoller::StatusPoller(EventSink& app, std::shared_ptr<AtomicF64> current_time, std::shared_ptr<SinkSlot> sink,
                           Clock& clock)
    : app_(app), current_time_(std::move(current_time)), sink_(std::move(sink)), clock_(clock) {
  // Counts from construction, so the first status comes no sooner than a second later.
  last_status_ = clock_.now();
}

void StatusPoller::step() {
  clock_.sleep_for(std::chrono::milliseconds(100));
  double t = current_time_->load();
  if (std::fabs(t - last_time_) > 0.01) {
    try {
      app_.emit("time-update", nlohmann::ordered_json(t));
    } catch (...) {
    }
    // Moves on even when the emit threw, so a failed update is dropped, not retried.
    last_time_ = t;
  }
  auto now = clock_.now();
  if (now - last_status_ >= std::chrono::seconds(1)) {
    // Held through the emit as well, so playback commands wait until the status is out.
    std::lock_guard lock(sink_->mu);
    PlaybackStatus st = read_playback_status(*sink_->value);
    try {
      app_.emit("playback-status", st.to_json());
    } catch (...) {
    }
    last_status_ = now;
  }
}

void StatusPoller::run() {
  for (;;) step();
}

void status_poller(EventSink& app, std::shared_ptr<AtomicF64> current_time, std::shared_ptr<SinkSlot> sink,
                   Clock& clock) {
  StatusPoller poller(app, std::move(current_time), std::move(sink), clock);
  poller.run();
}

}  // namespace md::audio
