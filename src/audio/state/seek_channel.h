#pragma once
// The seek channel of one track: many senders, one receiver, values in seconds.
// Only the newest waiting request counts, so the channel holds one slot. Sending and
// receiving take no lock and allocate nothing, so the audio thread may receive.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace md::audio {

namespace detail {
struct SeekChannelState {
  // A NaN payload no sender can produce (senders canonicalise NaN) marks "nothing waiting".
  static constexpr std::uint64_t kEmpty = 0x7ff4dead5eec0000ULL;
  std::atomic<std::uint64_t> pending{kEmpty};
  std::atomic<bool> receiver_open{true};
};
}  // namespace detail

class SeekSender {
 public:
  SeekSender() = default;
  // False when nobody receives any more (the track's source has ended or was dropped).
  bool send(double seconds) const {
    if (!state_ || !state_->receiver_open.load(std::memory_order_acquire)) return false;
    if (std::isnan(seconds)) seconds = std::numeric_limits<double>::quiet_NaN();
    state_->pending.store(std::bit_cast<std::uint64_t>(seconds), std::memory_order_release);
    return state_->receiver_open.load(std::memory_order_acquire);
  }
  bool connected() const { return state_ && state_->receiver_open.load(std::memory_order_acquire); }

 private:
  friend std::pair<SeekSender, class SeekReceiver> make_seek_channel();
  explicit SeekSender(std::shared_ptr<detail::SeekChannelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::SeekChannelState> state_;
};

class SeekReceiver {
 public:
  SeekReceiver() = default;
  SeekReceiver(SeekReceiver&&) noexcept = default;
  SeekReceiver& operator=(SeekReceiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  SeekReceiver(const SeekReceiver&) = delete;
  SeekReceiver& operator=(const SeekReceiver&) = delete;
  ~SeekReceiver() { close(); }

  // Takes the newest waiting request, if any, without blocking.
  std::optional<double> take_latest() noexcept {
    if (!state_) return std::nullopt;
    std::uint64_t bits = state_->pending.exchange(detail::SeekChannelState::kEmpty, std::memory_order_acq_rel);
    if (bits == detail::SeekChannelState::kEmpty) return std::nullopt;
    return std::bit_cast<double>(bits);
  }
  // From here on every send fails.
  void close() noexcept {
    if (state_) state_->receiver_open.store(false, std::memory_order_release);
  }
  bool valid() const { return static_cast<bool>(state_); }

 private:
  friend std::pair<SeekSender, SeekReceiver> make_seek_channel();
  explicit SeekReceiver(std::shared_ptr<detail::SeekChannelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::SeekChannelState> state_;
};

inline std::pair<SeekSender, SeekReceiver> make_seek_channel() {
  auto s = std::make_shared<detail::SeekChannelState>();
  return {SeekSender(s), SeekReceiver(s)};
}

}  // namespace md::audio
