/*
 * Opens and reads regular files, turning read failures into FileError. open_regular_readonly
 * reports through errno instead; read_file_bytes converts that into the exception, and the UTF-8
 * readers build on it in turn.
 */
#include "metadata/file_io.h"

#include <cerrno>
#include <vector>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "metadata/paths.h"
#include "metadata/text.h"

namespace md {

std::string error_text(int errnum) { return std::generic_category().message(errnum); }

int open_regular_readonly(std::string_view path) {
  std::string p = path_text(fs_path(path));
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before its type can be
  // checked.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // Testing the open descriptor, not the path, ensures that the entry checked is the one read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause is kept across it.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
    return -1;
  }
  // O_NONBLOCK stays: it changes nothing for a regular file.
  return fd;
}

void read_from_start(int fd, const std::function<void(const char*, std::size_t)>& piece) {
  std::vector<char> buf(1 << 16);
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text(errno));
    }
    if (n == 0) break;
    piece(buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

void read_to_end(int fd, const std::function<void(const char* data, std::size_t size)>& piece) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text(errno));
    }
    if (n == 0) break;
    piece(buf, static_cast<std::size_t>(n));
  }
}

std::string read_file_bytes(std::string_view path) {
  Fd f{open_regular_readonly(path)};
  if (f.fd < 0) throw FileError(error_text(errno));
  struct stat st{};
  std::string out;
  // The size only guides the allocation; reading still goes on to the actual end.
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  read_to_end(f.fd, [&out](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

std::string read_utf8_file(std::string_view path) {
  std::string s = read_file_bytes(path);
  if (!is_valid_utf8(s)) throw FileError(kInvalidUtf8);
  return s;
}

bool try_read_utf8_file(std::string_view path, std::string& out) {
  try {
    // `out` is assigned only after the read has succeeded, so a failure leaves it as it was.
    out = read_utf8_file(path);
    return true;
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace md
