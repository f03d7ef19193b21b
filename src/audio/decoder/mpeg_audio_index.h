#pragma once
// Where the frames of an MPEG audio stream (MP3, MP2) begin in its file, so that a seek
// can go straight to a frame whose number it knows: the stream has no index of its own,
// and its Xing table and byte-rate estimates do not tell exactly which frame they land on.
// A thread reads the frame headers once, from the start; every 16th frame's position is
// kept (about 150 KB for two hours). Lookups wait only while the thread has not yet
// reached the frame asked for, take no lock and allocate nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace md::audio {

class MpegAudioIndex {
 public:
  static constexpr std::int64_t kStride = 16;  // frames between kept positions

  // Reads the file's start: nullptr when it does not begin (after ID3v2 tags) with a
  // stream of MPEG audio frames the index can follow. The index reads through a
  // duplicate of `fd`, with pread only.
  static std::unique_ptr<MpegAudioIndex> start(int fd, std::int64_t size);
  // The same, but the index of the same file (same device, inode, size and change time)
  // made by a recent open is taken over: reopening a file to position it (a paused
  // seek) then costs no second pass over it.
  static std::shared_ptr<MpegAudioIndex> start_or_reuse(int fd, std::int64_t size);
  ~MpegAudioIndex();
  MpegAudioIndex(const MpegAudioIndex&) = delete;
  MpegAudioIndex& operator=(const MpegAudioIndex&) = delete;

  int samples_per_frame() const { return samples_per_frame_; }
  int sample_rate() const { return sample_rate_; }
  // Samples per channel the stream decodes to once the encoder's delay and padding are
  // trimmed, when its info frame tells them (a LAME tag with a frame count).
  std::optional<std::int64_t> trimmed_samples() const { return trimmed_samples_; }

  struct Entry {
    std::int64_t frame;  // counted from the stream's first audio frame (an info frame is none)
    std::int64_t pos;    // byte offset of its header
  };
  // The kept frame nearest at or before `frame`; nullopt when none is (the index ended
  // before its first position, or reading failed at once).
  std::optional<Entry> at_or_before(std::int64_t frame);
  // Audio frames counted so far, and whether the whole stream is counted.
  std::int64_t frames_counted() const { return counted_.load(std::memory_order_acquire); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  MpegAudioIndex(int fd, std::int64_t size, std::int64_t first, std::uint32_t header,
                 std::optional<std::int64_t> trimmed);
  void run();

  const int fd_;  // owned: a duplicate of the opener's
  const std::int64_t size_;
  const std::int64_t first_;      // offset of the first audio frame
  const std::uint32_t fixed_;     // the header bits every frame of the stream shares
  int samples_per_frame_ = 1152;
  int sample_rate_ = 44100;
  std::optional<std::int64_t> trimmed_samples_;
  std::unique_ptr<std::int64_t[]> positions_;  // positions_[i]: frame i * kStride
  std::int64_t capacity_ = 0;
  std::atomic<std::int64_t> kept_{0};
  std::atomic<std::int64_t> counted_{0};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint32_t> progress_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace md::audio
