#include "audio/decoder/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace md::audio {
namespace {
constexpr std::int64_t kChunk = 256 * 1024;
}

ReadAhead::ReadAhead(int fd, std::int64_t size, std::int64_t ring, ReadAt read_at)
    : fd_(fd),
      size_(std::max<std::int64_t>(0, size)),
      cap_(std::max<std::int64_t>(1, size_ <= ring ? size_ : ring)),
      whole_(size_ <= ring),
      read_at_(std::move(read_at)),
      // Pages are touched only as the reader fills them.
      ring_(new std::uint8_t[static_cast<std::size_t>(cap_)]) {
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  stop_.store(true, std::memory_order_release);
  wake_reader();
  thread_.join();
}

void ReadAhead::wake_reader() {
  consumer_progress_.fetch_add(1, std::memory_order_release);
  consumer_progress_.notify_one();
}

void ReadAhead::wait_for_reader(std::uint32_t seen) { reader_progress_.wait(seen, std::memory_order_acquire); }

std::int64_t ReadAhead::buffered() const { return std::max<std::int64_t>(0, end_.load(std::memory_order_acquire) - pos_); }

int ReadAhead::read(std::uint8_t* buf, int size) {
  if (size <= 0) return 0;
  for (;;) {
    const std::uint32_t seen = reader_progress_.load(std::memory_order_acquire);
    const std::int64_t end = end_.load(std::memory_order_acquire);
    if (end > pos_) {
      const std::int64_t n = std::min<std::int64_t>(size, end - pos_);
      const std::int64_t at = pos_ % cap_;
      const std::int64_t first = std::min(n, cap_ - at);
      std::memcpy(buf, ring_.get() + at, static_cast<std::size_t>(first));
      if (first < n) std::memcpy(buf + first, ring_.get(), static_cast<std::size_t>(n - first));
      pos_ += n;
      read_off_.store(pos_, std::memory_order_release);
      if (!whole_) wake_reader();  // room for more
      return static_cast<int>(n);
    }
    if (pos_ >= size_) return 0;
    if (int e = error_.load(std::memory_order_acquire)) return -e;
    wait_for_reader(seen);
  }
}

std::int64_t ReadAhead::seek(std::int64_t offset) {
  offset = std::max<std::int64_t>(0, offset);
  const std::int64_t end = end_.load(std::memory_order_acquire);
  // Bytes the ring holds or is about to: ahead of the position, or anywhere when it
  // holds the whole file (nothing is overwritten then, and the reader reads on to it).
  if (whole_ || (offset >= pos_ && offset <= end)) {
    pos_ = offset;
    read_off_.store(pos_, std::memory_order_release);
    return offset;
  }
  // The reader learns the new position before the request, so that once it has dropped
  // the ring it never fills more than a ring's length past that position.
  read_off_.store(offset, std::memory_order_release);
  const std::uint32_t seq = request_seq_.load(std::memory_order_relaxed) + 1;
  request_off_.store(offset, std::memory_order_relaxed);
  request_seq_.store(seq, std::memory_order_release);
  wake_reader();
  for (;;) {
    const std::uint32_t seen = reader_progress_.load(std::memory_order_acquire);
    if (served_seq_.load(std::memory_order_acquire) == seq) break;
    wait_for_reader(seen);
  }
  pos_ = offset;
  read_off_.store(pos_, std::memory_order_release);
  return offset;
}

void ReadAhead::run() {
  std::uint32_t served = 0;
  auto publish = [this] {
    reader_progress_.fetch_add(1, std::memory_order_release);
    reader_progress_.notify_all();
  };
  while (!stop_.load(std::memory_order_acquire)) {
    const std::uint32_t seen = consumer_progress_.load(std::memory_order_acquire);
    const std::uint32_t asked = request_seq_.load(std::memory_order_acquire);
    std::int64_t end = end_.load(std::memory_order_relaxed);
    if (asked != served) {
      // The ring is dropped and filled again from the new place.
      end = std::min(request_off_.load(std::memory_order_relaxed), size_);
      end_.store(end, std::memory_order_release);
      error_.store(0, std::memory_order_relaxed);
      served = asked;
      served_seq_.store(served, std::memory_order_release);
      publish();
      continue;
    }
    const std::int64_t read_off = read_off_.load(std::memory_order_acquire);
    std::int64_t room = whole_ ? size_ - end : cap_ - std::clamp<std::int64_t>(end - read_off, 0, cap_);
    if (end >= size_ || room <= 0 || error_.load(std::memory_order_relaxed) != 0) {
      consumer_progress_.wait(seen, std::memory_order_acquire);
      continue;
    }
    const std::int64_t at = end % cap_;
    const std::int64_t n = std::min({kChunk, room, size_ - end, cap_ - at});
    ssize_t got = read_at_ ? read_at_(fd_, ring_.get() + at, static_cast<std::size_t>(n), end)
                           : ::pread(fd_, ring_.get() + at, static_cast<std::size_t>(n), end);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A failed read, or a file shorter than it was: the consumer gets the error there.
      error_.store(got < 0 ? errno : EIO, std::memory_order_release);
      publish();
      continue;
    }
    end_.store(end + got, std::memory_order_release);
    publish();
  }
}

}  // namespace md::audio
