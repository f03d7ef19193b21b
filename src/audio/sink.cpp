/*
 * Turns queued sources into device samples. append wraps each source in a numbered Entry and
 * publishes it through the ring; render pulls the front one through fill and produce, then scales
 * the result. stop and clear raise a sequence number below which entries must end, and apply_marks
 * carries that out. owner_ decides whether render or clear may touch the render state. Ended
 * entries pass through end_entry onto the dead_ list, from which reap deletes them.
 */
#include "audio/sink.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "audio/vector_lanes.h"

namespace md::audio {

namespace {

inline float finite_sample(float y) {
  // The negated test also catches NaN, for which every comparison is false; a plain greater-than
  // would let it through.
  if (!(std::fabs(y) <= FLT_MAX)) y = std::isnan(y) ? 0.0f : std::copysign(1.0f, y);
  return y;
}

// Scales the samples by the volume. Nothing but finite samples reaches the device, whatever
// the volume: NaN becomes 0, an infinity 1 of its sign. Four at a time, and one by one
// only where one of the four is not finite.
void scale_for_device(float* p, std::size_t count, float volume) noexcept {
  const v4f v = {volume, volume, volume, volume};
  const v4f largest = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    v4f y;
    load_vector(y, p + i);
    y *= v;
    v4f magnitude;
    lane_magnitude<v4f, v4i>(magnitude, y);
    // A NaN lane fails this comparison too. p is still unscaled at that point, so the loop below
    // can apply the volume afresh.
    if (all_true(magnitude <= largest)) {
      store_vector(p + i, y);
      continue;
    }
    for (std::size_t k = i; k < i + 4; ++k) p[k] = finite_sample(p[k] * volume);
  }
  for (; i < count; ++i) p[i] = finite_sample(p[i] * volume);
}
}  // namespace

// One queued source with its conversion state. It sits in one place at a time: the ring, current_
// or the dead_ list, where next_dead links it.
struct Sink::Entry {
  std::unique_ptr<Source> source;
  std::uint64_t seq = 0;
  std::atomic<bool> counted_out{false};
  Entry* next_dead = nullptr;

  bool passthrough = true;
  std::uint16_t in_channels = 0;
  ff::Resampler swr;
  std::vector<float> in_buf;
  std::vector<float> out_buf;
  int out_capacity = 0;  // frames
  std::size_t out_pos = 0, out_len = 0;  // frames
  // When resampling, these turn true in order: the source has no more input, the resampler's tail
  // is out, and the last converted frame has been handed on.
  bool source_done = false;
  bool drained = false;
  bool finished = false;
};

// The control period is 5 ms in whole frames: 48000 Hz gives 240, 44100 Hz gives 220. Below 200 Hz
// the division gives 0, and render would then loop without advancing, hence the minimum of 1.
Sink::Sink(std::uint32_t device_rate, std::uint16_t device_channels)
    : rate_(device_rate),
      channels_(device_channels),
      ctrl_period_(std::max<std::size_t>(1, static_cast<std::size_t>(device_rate) * 5 / 1000)) {
  if (device_rate == 0 || device_channels == 0) throw std::invalid_argument("device has no rate or no channels");
  sem_init(&reap_sem_, 0, 0);
  reaper_ = std::thread([this] { reaper_loop(); });
}

// The reaper is joined before its semaphore is destroyed. The device must have stopped calling
// render by now, as current_ and the ring are freed without taking owner_.
Sink::~Sink() {
  stopping_.store(true);
  sem_post(&reap_sem_);
  reaper_.join();
  sem_destroy(&reap_sem_);
  reap();
  // The device no longer calls us: whatever is still queued goes now.
  delete current_;
  current_ = nullptr;
  for (std::size_t i = ring_head_.load(); i != ring_tail_.load(); ++i) delete ring_[i % kRing].load();
}

void Sink::append(std::unique_ptr<Source> source) {
  auto e = std::make_unique<Entry>();
  e->in_channels = source->channels();
  std::uint32_t in_rate = source->sample_rate();
  if (e->in_channels == 0 || in_rate == 0) throw std::runtime_error("source has no rate or no channels");
  if (in_rate != rate_ || e->in_channels != channels_) {
    e->passthrough = false;
    e->swr = ff::make_float_resampler(static_cast<int>(in_rate), e->in_channels, static_cast<int>(rate_), channels_);
    e->in_buf.assign(kChunkFrames * e->in_channels, 0.0f);
    // Room for one chunk plus 256 frames at the device's rate, rounded up, with 256 to spare. From
    // 44100 to 48000 Hz, 512 frames become 558, so the capacity is 814.
    e->out_capacity = static_cast<int>(
        av_rescale_rnd(kChunkFrames + 256, static_cast<std::int64_t>(rate_), in_rate, AV_ROUND_UP) + 256);
    e->out_buf.assign(static_cast<std::size_t>(e->out_capacity) * channels_, 0.0f);
  }
  e->source = std::move(source);

  // Numbering and publishing share one lock, so ring order is also sequence order; apply_marks
  // relies on that to stop at the first survivor.
  std::lock_guard lock(append_mu_);
  std::size_t tail = ring_tail_.load(std::memory_order_relaxed);
  if (tail - ring_head_.load(std::memory_order_acquire) >= kRing) throw std::runtime_error("too many queued sources");
  e->seq = next_seq_++;
  // Counted before the tail is published: the audio thread could otherwise end the entry first and
  // take the unsigned count below 0.
  len_.fetch_add(1, std::memory_order_acq_rel);
  ring_[tail % kRing].store(e.release(), std::memory_order_relaxed);
  ring_tail_.store(tail + 1, std::memory_order_release);
}

// With entries 1 to 3 queued, next_seq_ is 4: those three end, while a source appended afterwards
// gets 4 and plays.
void Sink::stop() {
  std::lock_guard lock(append_mu_);
  stop_below_.store(next_seq_, std::memory_order_release);
}

void Sink::clear() {
  std::uint64_t target;
  {
    std::lock_guard lock(append_mu_);
    target = next_seq_;
  }
  clear_below_.store(target, std::memory_order_release);
  paused_.store(true, std::memory_order_release);
  auto deadline = std::chrono::steady_clock::now() + clear_timeout_;
  for (;;) {
    int idle = kIdle;
    if (owner_.compare_exchange_strong(idle, kMain, std::memory_order_acquire)) {
      // The audio thread is between callbacks (or no longer calls): clear here.
      apply_marks();
      // The audio thread may be partway through a control period. Without this it would play a
      // newly appended source until its next check.
      paused_now_ = true;
      owner_.store(kIdle, std::memory_order_release);
      break;
    }
    // The audio thread may have reached a control check of its own and done the work already.
    if (applied_mark_.load(std::memory_order_acquire) >= target) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Destroys the removed sources on this thread; the lock inside also waits out a pass the reaper
  // has begun.
  reap();
  if (on_pause_) on_pause_(true);
}

void Sink::play() {
  if (on_pause_) on_pause_(false);
  paused_.store(false, std::memory_order_release);
}
void Sink::pause() {
  paused_.store(true, std::memory_order_release);
  if (on_pause_) on_pause_(true);
}
void Sink::set_volume(float v) { volume_.store(v, std::memory_order_release); }

std::uint64_t Sink::mark() const noexcept {
  return std::max(stop_below_.load(std::memory_order_acquire), clear_below_.load(std::memory_order_acquire));
}

// Runs on the audio thread, so it only pushes onto a lock-free list and wakes the reaper. The
// exchange makes sure an entry leaves the count once.
void Sink::end_entry(Entry* e) noexcept {
  if (!e->counted_out.exchange(true, std::memory_order_acq_rel)) len_.fetch_sub(1, std::memory_order_acq_rel);
  Entry* head = dead_.load(std::memory_order_relaxed);
  do {
    e->next_dead = head;
  } while (!dead_.compare_exchange_weak(head, e, std::memory_order_release, std::memory_order_relaxed));
  sem_post(&reap_sem_);
}

// The caller must hold owner_. With mark 4 and entries 2, 3 and 4 in the ring, 2 and 3 end and 4
// stays.
void Sink::apply_marks() noexcept {
  std::uint64_t m = mark();
  if (current_ && current_->seq < m) {
    end_entry(current_);
    current_ = nullptr;
  }
  std::size_t head = ring_head_.load(std::memory_order_relaxed);
  while (head != ring_tail_.load(std::memory_order_acquire)) {
    Entry* e = ring_[head % kRing].load(std::memory_order_relaxed);
    if (e->seq >= m) break;
    ++head;
    ring_head_.store(head, std::memory_order_release);
    end_entry(e);
  }
  // Stored last, so a clear that sees its target here knows the entries are already on the dead
  // list.
  applied_mark_.store(m, std::memory_order_release);
}

void Sink::control_check() noexcept {
  apply_marks();
  paused_now_ = paused_.load(std::memory_order_acquire);
  volume_now_ = volume_.load(std::memory_order_acquire);
}

Sink::Entry* Sink::take_next() noexcept {
  // Read again here because a stop may have arrived since the last control check.
  std::uint64_t m = mark();
  std::size_t head = ring_head_.load(std::memory_order_relaxed);
  while (head != ring_tail_.load(std::memory_order_acquire)) {
    Entry* e = ring_[head % kRing].load(std::memory_order_relaxed);
    ++head;
    ring_head_.store(head, std::memory_order_release);
    if (e->seq < m) {
      end_entry(e);  // stopped before it started: never pulled
      continue;
    }
    return e;
  }
  return nullptr;
}

// Returns fewer frames than asked only once the entry is finished; fill depends on this to make
// progress.
std::size_t Sink::produce(Entry& e, float* out, std::size_t frames) noexcept {
  if (e.passthrough) {
    std::size_t want = frames * channels_;
    std::size_t got = e.source->read(out, want);
    if (got < want) {
      // Pads a broken last frame with silence: 7 samples of stereo become 8, which is 4 frames.
      std::size_t partial = got % channels_;
      if (partial != 0) {
        std::fill(out + got, out + got + (channels_ - partial), 0.0f);
        got += channels_ - partial;
      }
      e.finished = true;
    }
    return got / channels_;
  }
  std::size_t written = 0;
  while (written < frames) {
    if (e.out_pos < e.out_len) {
      std::size_t n = std::min(frames - written, e.out_len - e.out_pos);
      std::memcpy(out + written * channels_, e.out_buf.data() + e.out_pos * channels_, n * channels_ * sizeof(float));
      e.out_pos += n;
      written += n;
      continue;
    }
    if (e.drained) {
      e.finished = true;
      break;
    }
    auto* outp = reinterpret_cast<std::uint8_t*>(e.out_buf.data());
    int n;
    if (!e.source_done) {
      std::size_t want = kChunkFrames * e.in_channels;
      std::size_t got = e.source->read(e.in_buf.data(), want);
      if (got < want) {
        std::size_t partial = got % e.in_channels;
        if (partial != 0) {
          std::fill(e.in_buf.begin() + static_cast<std::ptrdiff_t>(got),
                    e.in_buf.begin() + static_cast<std::ptrdiff_t>(got + e.in_channels - partial), 0.0f);
          got += e.in_channels - partial;
        }
        e.source_done = true;
      }
      const auto* inp = reinterpret_cast<const std::uint8_t*>(e.in_buf.data());
      n = swr_convert(e.swr.get(), &outp, e.out_capacity, &inp, static_cast<int>(got / e.in_channels));
    } else {
      n = swr_convert(e.swr.get(), &outp, e.out_capacity, nullptr, 0);  // the resampler's tail
      if (n <= 0) e.drained = true;
    }
    e.out_pos = 0;
    e.out_len = n > 0 ? static_cast<std::size_t>(n) : 0;
    // A conversion error ends the source as if it had run out.
    if (n < 0) e.source_done = e.drained = true;
  }
  return written;
}

// If the front source has 100 of 240 frames left, the next one fills the other 140 in the same
// call.
void Sink::fill(float* out, std::size_t frames) noexcept {
  while (frames > 0) {
    if (!current_) current_ = take_next();
    if (!current_) {
      std::fill(out, out + frames * channels_, 0.0f);
      return;
    }
    std::size_t got = produce(*current_, out, frames);
    out += got * channels_;
    frames -= got;
    if (current_->finished) {
      end_entry(current_);
      current_ = nullptr;
    }
  }
}

void Sink::render(float* out, std::size_t frames) noexcept {
  int idle = kIdle;
  if (!owner_.compare_exchange_strong(idle, kAudio, std::memory_order_acquire)) {
    // A clear is working on the queue right now.
    std::fill(out, out + frames * channels_, 0.0f);
    return;
  }
  std::size_t done = 0;
  while (done < frames) {
    // The countdown carries over between callbacks: with a period of 240, a first block of 4096
    // frames leaves 224 until the next check.
    if (ctrl_left_ == 0) {
      control_check();
      ctrl_left_ = ctrl_period_;
    }
    std::size_t n = std::min(frames - done, ctrl_left_);
    float* p = out + done * channels_;
    std::size_t count = n * channels_;
    // No source is pulled while paused, so playback resumes where it stopped.
    if (paused_now_) {
      std::fill(p, p + count, 0.0f);
    } else {
      fill(p, n);
      scale_for_device(p, count, volume_now_);
    }
    done += n;
    ctrl_left_ -= n;
  }
  owner_.store(kIdle, std::memory_order_release);
}

void Sink::reap() {
  std::lock_guard lock(reap_mu_);
  // Takes the whole list in one step, so entries pushed meanwhile wait for the next pass.
  Entry* e = dead_.exchange(nullptr, std::memory_order_acquire);
  while (e) {
    Entry* next = e->next_dead;
    delete e;
    e = next;
  }
}

void Sink::reaper_loop() {
  for (;;) {
    // sem_wait also returns when a signal interrupts it, so it is tried again.
    while (sem_wait(&reap_sem_) != 0) {
    }
    if (stopping_.load()) return;
    reap();
  }
}

}  // namespace md::audio
