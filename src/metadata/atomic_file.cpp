#include "metadata/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "metadata/file_io.h"
#include "metadata/paths.h"

namespace md {
namespace fs = std::filesystem;

namespace {

std::mutex g_hook_mu;
ReplaceHook g_hook;

struct TempFile {
  std::string name;
  bool keep = false;
  ~TempFile() {
    if (!keep && !name.empty()) ::unlink(name.c_str());
  }
};

struct Target {
  std::string name;  // the file to replace (links resolved)
  bool exists = false;
  struct stat st{};
};

Target resolve_target(std::string_view path) {
  Target t;
  fs::path p = fs_path(path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (!ec && st.type() != fs::file_type::not_found) {
    // Write through a link to the file it names, so the link stays a link.
    fs::path real = fs::canonical(p, ec);
    if (ec) throw FileError(ec.message());
    t.name = real.native();
    if (::stat(t.name.c_str(), &t.st) != 0) throw FileError(error_text(errno));
    if (S_ISDIR(t.st.st_mode)) throw FileError(error_text(EISDIR));
    if (!S_ISREG(t.st.st_mode)) throw FileError("Not a regular file");
    if (::access(t.name.c_str(), W_OK) != 0) throw FileError(error_text(errno));
    t.exists = true;
  } else {
    t.name = p.native();
  }
  return t;
}

// A new, empty file beside the target, open for writing.
int create_temp(const Target& t, TempFile& temp) {
  fs::path target(t.name);
  fs::path dir = target.parent_path();
  std::random_device rd;
  std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  static const char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string suffix;
    for (auto v = rng(); suffix.size() < 12; v >>= 4) suffix += kHex[v & 15];
    fs::path name = dir / ("." + target.filename().native() + "." + suffix + ".tmp");
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.name = name.native();
      if (t.exists) {
        if (::fchmod(fd, t.st.st_mode & 07777) != 0) {
          int e = errno;
          ::close(fd);
          throw FileError(error_text(e));
        }
        if (::fchown(fd, t.st.st_uid, t.st.st_gid) != 0) {
          // Only the owner's group may be out of reach; the permission bits are set.
        }
      }
      return fd;
    }
    if (errno != EEXIST) throw FileError(error_text(errno));
  }
  throw FileError(error_text(EEXIST));
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void sync_and_close(Fd& fd) {
  if (::fsync(fd.fd) != 0) throw FileError(error_text(errno));
  if (::close(fd.release()) != 0) throw FileError(error_text(errno));
}

void put_in_place(const Target& t, TempFile& temp) {
  ReplaceHook hook;
  {
    std::lock_guard l(g_hook_mu);
    hook = g_hook;
  }
  if (hook) hook(temp.name);
  if (::rename(temp.name.c_str(), t.name.c_str()) != 0) throw FileError(error_text(errno));
  temp.keep = true;
  // Make the rename itself durable; a folder that cannot be synced changes nothing.
  std::string dir = fs::path(t.name).parent_path().native();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void set_replace_hook(ReplaceHook hook) {
  std::lock_guard l(g_hook_mu);
  g_hook = std::move(hook);
}

void replace_file_contents(std::string_view path, std::string_view content) {
  Target t = resolve_target(path);
  TempFile temp;
  Fd fd{create_temp(t, temp)};
  write_all(fd.fd, content.data(), content.size());
  sync_and_close(fd);
  if (read_file_bytes(temp.name) != content) throw FileError("The written file could not be read back intact");
  put_in_place(t, temp);
}

void edit_file_atomically(std::string_view path, const std::function<void(const std::string&)>& edit) {
  Target t = resolve_target(path);
  if (!t.exists) throw FileError(error_text(ENOENT));
  TempFile temp;
  {
    Fd out{create_temp(t, temp)};
    Fd in{open_regular_readonly(t.name)};
    if (in.fd < 0) throw FileError(error_text(errno));
    read_to_end(in.fd, [&out](const char* data, std::size_t size) { write_all(out.fd, data, size); });
    sync_and_close(out);
  }
  edit(temp.name);
  {
    Fd f{::open(temp.name.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0 || ::fsync(f.fd) != 0) throw FileError(error_text(errno));
  }
  put_in_place(t, temp);
}

}  // namespace md
