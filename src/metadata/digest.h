#pragma once
// SHA-256 digests of file contents and byte ranges, to tell whether two contents are the same.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct AVSHA;

namespace md {

struct Digest {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  bool operator==(const Digest&) const = default;
};

class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void add(const char* data, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // Adds `size` bytes of `fd` from offset `at`; a short file or a read failure throws FileError.
  void add_range(int fd, std::uint64_t at, std::uint64_t size);
  Digest done();

 private:
  struct Free {
    void operator()(AVSHA* s) const;
  };
  std::unique_ptr<AVSHA, Free> sha_;
  std::uint64_t size_ = 0;
};

// The digest of everything in `fd`, read from its start.
Digest digest_of_fd(int fd);

}  // namespace md
