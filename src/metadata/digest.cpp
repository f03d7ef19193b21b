/*
 * Computes SHA-256 through libavutil, counting the bytes as it goes so that a digest carries both
 * size and hash. Data enters by add, straight from memory, or by add_range and digest_of_fd, which
 * read a descriptor in pieces and feed add. done closes the calculation, so it comes last and once
 * per Hasher.
 */
#include "metadata/digest.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "metadata/file_io.h"

namespace md {

void Hasher::Free::operator()(AVSHA* s) const { av_free(s); }

Hasher::Hasher() : sha_(av_sha_alloc()) {
  if (!sha_ || av_sha_init(sha_.get(), 256) < 0) throw FileError(error_text(ENOMEM));
}

Hasher::~Hasher() = default;

void Hasher::add(const char* data, std::size_t size) {
  // av_sha_update takes the length as an unsigned int.
  while (size > 0) {
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    av_sha_update(sha_.get(), reinterpret_cast<const std::uint8_t*>(data), n);
    data += n;
    size -= n;
    size_ += n;
  }
}

void Hasher::add_range(int fd, std::uint64_t at, std::uint64_t size) {
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 16)));
  while (size > 0) {
    // pread may return fewer bytes than asked, so offset and remainder advance by `n`.
    ssize_t n = ::pread(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size())),
                        static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text(errno));
    }
    // The file ends before the range does; stopping quietly would give a digest of fewer bytes
    // than the caller asked for.
    if (n == 0) throw FileError("The file ended early");
    add(buf.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
    size -= static_cast<std::uint64_t>(n);
  }
}

Digest Hasher::done() {
  std::uint8_t out[32];
  av_sha_final(sha_.get(), out);
  static const char kHex[] = "0123456789abcdef";
  Digest d{size_, {}};
  for (std::uint8_t b : out) {
    d.sha256 += kHex[b >> 4];
    d.sha256 += kHex[b & 15];
  }
  return d;
}

Digest digest_of_fd(int fd) {
  Hasher h;
  read_from_start(fd, [&h](const char* d, std::size_t n) { h.add(d, n); });
  return h.done();
}

}  // namespace md
