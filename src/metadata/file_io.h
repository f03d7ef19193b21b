#pragma once
// Reading whole files, only ever regular ones: a FIFO, socket or device named like a
// file is refused instead of blocking or reading without end.
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace md {

// An I/O failure; what() is the platform's message ("No such file or directory",
// "Is a directory", ...) or "stream did not contain valid UTF-8".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The platform's message for an errno value.
std::string error_text(int errnum);

// Owns a file descriptor (none when negative) and closes it when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.release()) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives the descriptor up without closing it.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Opens a regular file for reading without blocking on anything else; -1 with errno set
// otherwise (EISDIR for a folder, ENOENT for any other kind of entry). Close with close().
int open_regular_readonly(std::string_view path);

// Reads `fd` from where it stands to its end, handing over each piece as it comes; a read
// failure throws FileError.
void read_to_end(int fd, const std::function<void(const char* data, std::size_t size)>& piece);

// Reads the whole of `fd` from its start (pread, so the file position stays), handing over
// each piece as it comes; a read failure throws FileError.
void read_from_start(int fd, const std::function<void(const char* data, std::size_t size)>& piece);

std::string read_file_bytes(std::string_view path);
// The whole file, which must be valid UTF-8; a byte-order mark stays.
std::string read_utf8_file(std::string_view path);

// The contents of a regular file when it exists and is valid UTF-8; none otherwise.
bool try_read_utf8_file(std::string_view path, std::string& out);

}  // namespace md
