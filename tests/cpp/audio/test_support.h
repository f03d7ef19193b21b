/*
 * Lets audio tests run without windows, decoders or real waiting. FakeApp logs each emitted event
 * under a mutex, so a test can wait for or copy what another thread emits. VectorSource hands out
 * its samples until they run out, and FakeClock advances only through its own calls.
 */
#pragma once
// Fakes shared by the audio tests: an application handle that records events, a source
// over a vector, a clock the test drives.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio/poller.h"
#include "audio/source.h"
#include "app_api/app.h"

namespace md::test {

struct Event {
  std::string name;
  std::string payload;
};

class FakeApp : public AppHandle {
 public:
  void emit_json(std::string_view event, std::string payload_json) override {
    std::lock_guard l(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
  }
  std::shared_ptr<WindowHandle> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<WindowHandle>> windows() override { return {}; }
  std::shared_ptr<WindowHandle> create_window(const WindowSpec&, std::string& error) override {
    error = "no windows in tests";
    return nullptr;
  }
  void exit(int) override {}
  // Runs fn on the calling thread before returning, so a test needs no main loop.
  void post_to_main(std::function<void()> fn) override { fn(); }

  // Returns a copy, so the caller can walk it while other threads go on emitting.
  std::vector<Event> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<std::string> names() {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (auto& e : events_) out.push_back(e.name);
    return out;
  }
  int count(std::string_view name) {
    std::lock_guard l(mu_);
    int n = 0;
    for (auto& e : events_) n += e.name == name;
    return n;
  }
  // Waits until `n` events of that name arrived (or the timeout passed).
  bool wait_for(std::string_view name, int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Counts the whole log since the last clear(), not just new arrivals: if n events are already
    // there it returns true at once. It returns false if the timeout passes first.
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] {
      int c = 0;
      for (auto& e : events_) c += e.name == name;
      return c >= n;
    });
  }
  void clear() {
    std::lock_guard l(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Plays a fixed vector of samples and counts what was pulled.
class VectorSource : public audio::Source {
 public:
  VectorSource(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels, std::size_t* pulled = nullptr)
      : samples_(std::move(samples)), rate_(rate), channels_(channels), pulled_(pulled) {}
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::size_t read(float* out, std::size_t n) override {
    // pos_ never passes the size, so the subtraction cannot wrap. With 10 samples and pos_ at 8, a
    // read of 4 returns 2 and the next returns 0, which marks the end.
    std::size_t k = std::min(n, samples_.size() - pos_);
    std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(pos_),
              samples_.begin() + static_cast<std::ptrdiff_t>(pos_ + k), out);
    pos_ += k;
    if (pulled_) *pulled_ += k;
    return k;
  }

 private:
  std::vector<float> samples_;
  std::size_t pos_ = 0;
  std::uint32_t rate_;
  std::uint16_t channels_;
  // Optional counter owned by the test, which must outlive the source. It adds up samples, not
  // frames.
  std::size_t* pulled_;
};

class FakeClock : public audio::Clock {
 public:
  time_point now() override { return t_; }
  // Returns at once with the time moved on, so a loop that sleeps between polls runs through
  // without delay.
  void sleep_for(std::chrono::milliseconds d) override { t_ += d; }
  void advance(std::chrono::milliseconds d) { t_ += d; }

 private:
  time_point t_{};
};

}  // namespace md::test
