#pragma once
// A file read ahead by a thread of its own, for the decoder's I/O callbacks: the thread
// keeps a preallocated ring filled (the whole file when it is small), so reads made on
// the audio thread copy from memory and never wait for the disk while the ring holds
// data. One consumer at a time (the decoder, on whichever thread uses it); the consumer
// side takes no lock and allocates nothing. A read or seek that needs bytes the ring
// does not hold waits for the reader.
#include <atomic>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace md::audio {

class ReadAhead {
 public:
  // Files up to this size are held whole; larger ones through a ring of this size.
  static constexpr std::int64_t kDefaultRing = std::int64_t{8} << 20;

  // How the reader thread takes bytes from the file, as pread does: the count, 0 at its
  // end, -1 with errno set on failure. Called on the reader thread only. Empty: pread.
  using ReadAt = std::function<ssize_t(int fd, void* buf, std::size_t n, std::int64_t offset)>;

  // Reads through `fd` (not owned; it must outlive this) of a file of `size` bytes.
  ReadAhead(int fd, std::int64_t size, std::int64_t ring = kDefaultRing, ReadAt read_at = {});
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Copies up to `size` bytes at the current position: the count, 0 at the end of the
  // file, or a negative errno of a failed read.
  int read(std::uint8_t* buf, int size);
  // Moves the position to `offset` (from the file's start); answers it.
  std::int64_t seek(std::int64_t offset);
  std::int64_t position() const { return pos_; }
  std::int64_t size() const { return size_; }
  // Bytes from the position that are already in memory.
  std::int64_t buffered() const;
  bool holds_whole_file() const { return whole_; }

 private:
  void run();
  void wait_for_reader(std::uint32_t seen);
  void wake_reader();

  const int fd_;
  const std::int64_t size_;
  const std::int64_t cap_;
  const bool whole_;
  const ReadAt read_at_;
  std::unique_ptr<std::uint8_t[]> ring_;

  // The consumer's position; only the consumer writes it. The reader reads the published
  // copy to know which bytes it may overwrite.
  std::int64_t pos_ = 0;
  std::atomic<std::int64_t> read_off_{0};
  // The file's bytes [start, end_) are in the ring (start = end_ - cap_ at most, and
  // never beyond read_off_); only the reader writes end_.
  std::atomic<std::int64_t> end_{0};
  std::atomic<int> error_{0};  // errno of a failed read at end_
  // A reposition asked for by the consumer and the reader's acknowledgement.
  std::atomic<std::int64_t> request_off_{0};
  std::atomic<std::uint32_t> request_seq_{0};
  std::atomic<std::uint32_t> served_seq_{0};
  // Bumped by each side after it changes something the other waits for.
  std::atomic<std::uint32_t> reader_progress_{0};
  std::atomic<std::uint32_t> consumer_progress_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace md::audio
