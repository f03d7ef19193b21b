#include "metadata/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "metadata/digest.h"
#include "metadata/file_io.h"
#include "metadata/paths.h"

namespace md {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".melodrift-save-";
constexpr std::size_t kStemDigits = 16;
constexpr std::string_view kNewSuffix = ".new";    // content not yet in place: always redundant
constexpr std::string_view kCopySuffix = ".orig";  // a complete copy of an original
constexpr std::string_view kRecordSuffix = ".rec";  // what the copy beside it is for
constexpr std::string_view kRecordMagic = "melodrift-save 1";

std::mutex g_mu;
ReplaceHook g_hook;
std::string g_kept_folder;

void run_hook(SaveStep step, const std::string& file) {
  ReplaceHook hook;
  {
    std::lock_guard l(g_mu);
    hook = g_hook;
  }
  if (hook) hook(step, file);
}

// ---- content -------------------------------------------------------------------------


Digest digest_of(int fd) { return digest_of_fd(fd); }

// ---- small file-system steps -------------------------------------------------------------

void write_all_at(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
}

void sync_fd(int fd) {
  if (::fsync(fd) != 0) throw FileError(error_text(errno));
}

// Makes the folder's entries durable; a folder that cannot be synced changes nothing.
void sync_folder(const std::string& dir) {
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Replaces everything in `target` by the content of `source`, in place, and makes it durable.
void overwrite_in_place(int target, int source) {
  off_t at = 0;
  read_from_start(source, [&](const char* d, std::size_t n) {
    write_all_at(target, d, n, at);
    at += static_cast<off_t>(n);
  });
  if (::ftruncate(target, at) != 0) throw FileError(error_text(errno));
  sync_fd(target);
}

std::string random_stem() {
  static std::mutex mu;
  static std::mt19937_64 rng([] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  std::uint64_t v;
  {
    std::lock_guard l(mu);
    v = rng();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s(kPrefix);
  for (std::size_t i = 0; i < kStemDigits; ++i, v >>= 4) s += kHex[v & 15];
  return s;
}

std::string join(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).native(); }

bool hex_digits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool has_xattrs_fd(int fd) {
  ssize_t n = ::flistxattr(fd, nullptr, 0);
  return n > 0 || (n < 0 && errno != ENOTSUP);
}

// ---- working files -------------------------------------------------------------------------

// A file of ours in a folder: unnamed (O_TMPFILE) where the file system allows it, else
// under a ".new" name of ours. It is locked while open, so that the cleanup of another save
// leaves it alone; an unnamed file vanishes by itself, a named one is removed on failure.
class WorkFile {
 public:
  WorkFile() = default;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() { discard(); }

  // Creates it in `dir`; false with errno set when the folder cannot take it.
  bool create(const std::string& dir, mode_t mode) {
    dir_ = dir;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_.fd = fd;
      if (::access(proc_name().c_str(), F_OK) == 0) {
        ::flock(fd, LOCK_EX);
        return true;
      }
      ::close(fd_.release());  // no /proc to open or link it through: use a name
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string name = join(dir, random_stem() + std::string(kNewSuffix));
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.fd = fd;
        name_ = std::move(name);
        ::flock(fd, LOCK_EX);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.fd; }
  const std::string& dir() const { return dir_; }
  // A name by which others (the tag library) can open this file.
  std::string open_name() const { return name_.empty() ? proc_name() : name_; }

  // Gives the file the name `dest`, which must not exist: a link for an unnamed file, a
  // rename for a named one. The file keeps the new name after this object goes.
  void publish(const std::string& dest) {
    if (name_.empty()) {
      if (::linkat(AT_FDCWD, proc_name().c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw FileError(error_text(errno));
    } else {
      if (::access(dest.c_str(), F_OK) == 0) throw FileError(error_text(EEXIST));
      if (::rename(name_.c_str(), dest.c_str()) != 0) throw FileError(error_text(errno));
      name_.clear();
    }
  }

  // Gives the file a temporary name of ours (for a rename over another file) and returns it.
  const std::string& name_for_rename() {
    if (name_.empty()) {
      std::string name = join(dir_, random_stem() + std::string(kNewSuffix));
      publish(name);
      name_ = std::move(name);
    }
    return name_;
  }
  // After the file's name was renamed over another: nothing left to remove.
  void renamed() { name_.clear(); }

  void discard() {
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
  }

 private:
  std::string proc_name() const { return "/proc/self/fd/" + std::to_string(fd_.fd); }

  Fd fd_;
  std::string dir_;
  std::string name_;
};

bool folder_refuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A working file in the target's folder, else in the kept-copy folder.
void create_beside_or_kept(const std::string& dir, mode_t mode, WorkFile& w) {
  if (w.create(dir, mode)) return;
  const int err = errno;
  if (!folder_refuses(err)) throw FileError(error_text(err));
  const std::string kept = kept_copy_folder();
  if (kept.empty()) throw FileError(error_text(err));
  std::error_code ec;
  // The copies are the user's files: the folder is the user's alone.
  if (fs::create_directories(kept, ec)) fs::permissions(kept, fs::perms::owner_all, ec);
  if (!w.create(kept, mode)) throw FileError(error_text(err));
}

// ---- the file to replace -------------------------------------------------------------------

struct Target {
  std::string name;  // the file to replace (links resolved)
  std::string dir;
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
    t.name = fs::absolute(p, ec).native();
    if (ec) t.name = p.native();
  }
  t.dir = fs::path(t.name).parent_path().native();
  if (t.dir.empty()) t.dir = ".";
  return t;
}

void clean_before_save(const Target& t) {
  clean_leftover_saves(t.dir);
  const std::string kept = kept_copy_folder();
  if (!kept.empty() && kept != t.dir) clean_leftover_saves(kept);
}

// Whether renaming the working file over the target keeps everything the target is: one
// name, no extended attributes or ACLs (which a new file would not carry), the same folder,
// and owner and mode set on the new file. Sets them on the working file on the way.
bool rename_keeps_identity(const Target& t, const WorkFile& w) {
  if (t.st.st_nlink != 1 || w.dir() != t.dir) return false;
  {
    Fd orig{::open(t.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (orig.fd < 0 || has_xattrs_fd(orig.fd)) return false;
  }
  if (has_xattrs_fd(w.fd())) return false;  // e.g. a default ACL of the folder
  if (::fchmod(w.fd(), t.st.st_mode & 07777) != 0) return false;
  struct stat ws{};
  if (::fstat(w.fd(), &ws) != 0) return false;
  if (ws.st_uid != t.st.st_uid || ws.st_gid != t.st.st_gid) {
    if (::fchown(w.fd(), t.st.st_uid, t.st.st_gid) != 0) return false;
    // A change of owner may clear the set-id bits: set the mode again and check it.
    if (::fchmod(w.fd(), t.st.st_mode & 07777) != 0 || ::fstat(w.fd(), &ws) != 0) return false;
    if (ws.st_uid != t.st.st_uid || ws.st_gid != t.st.st_gid) return false;
  }
  return (ws.st_mode & 07777) == (t.st.st_mode & 07777);
}

// ---- the record beside a kept copy ----------------------------------------------------------

struct Record {
  std::string target;
  std::uint64_t dev = 0, ino = 0;
  Digest original, updated;
};

std::string hex_text(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view s) {
  if (s.size() % 2 || !hex_digits(s)) return std::nullopt;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
  return out;
}

std::string record_text(const Record& r) {
  std::ostringstream o;
  o << kRecordMagic << "\n"
    << "target " << hex_text(r.target) << "\n"
    << "file " << r.dev << " " << r.ino << "\n"
    << "original " << r.original.size << " " << r.original.sha256 << "\n"
    << "new " << r.updated.size << " " << r.updated.sha256 << "\n";
  return o.str();
}

std::optional<Record> parse_record(const std::string& text) {
  std::istringstream in(text);
  std::string magic, key, target_hex;
  Record r;
  if (!std::getline(in, magic) || magic != kRecordMagic) return std::nullopt;
  if (!(in >> key >> target_hex) || key != "target") return std::nullopt;
  if (!(in >> key >> r.dev >> r.ino) || key != "file") return std::nullopt;
  if (!(in >> key >> r.original.size >> r.original.sha256) || key != "original") return std::nullopt;
  if (!(in >> key >> r.updated.size >> r.updated.sha256) || key != "new") return std::nullopt;
  auto target = unhex(target_hex);
  if (!target || target->empty() || (*target)[0] != '/') return std::nullopt;
  for (const auto* d : {&r.original, &r.updated})
    if (d->sha256.size() != 64 || !hex_digits(d->sha256)) return std::nullopt;
  r.target = *target;
  return r;
}

// ---- putting new content in place -------------------------------------------------------------

// By rename, when that keeps the file what it is.
bool replace_by_rename(const Target& t, WorkFile& w) {
  if (!rename_keeps_identity(t, w)) return false;
  const std::string name = w.name_for_rename();
  run_hook(SaveStep::Named, name);
  if (::rename(name.c_str(), t.name.c_str()) != 0) throw FileError(error_text(errno));
  w.renamed();
  sync_folder(t.dir);
  return true;
}

// A published file of ours (the kept copy, its record), removed unless kept.
struct Published {
  std::string name;
  bool keep = false;
  ~Published() {
    if (!keep && !name.empty()) ::unlink(name.c_str());
  }
};

// Into the original itself, with a complete copy of it kept until the result is read back.
void replace_in_place(const Target& t, const WorkFile& w, const Digest& original) {
  const Digest updated = digest_of(w.fd());
  Fd target{::open(t.name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
  if (target.fd < 0) throw FileError(error_text(errno));

  WorkFile copy;
  create_beside_or_kept(t.dir, 0600, copy);
  Hasher h;
  off_t at = 0;
  read_from_start(target.fd, [&](const char* d, std::size_t n) {
    h.add(d, n);
    write_all_at(copy.fd(), d, n, at);
    at += static_cast<off_t>(n);
  });
  if (h.done() != original) throw FileError("The file changed while it was being saved; it was left unchanged");
  sync_fd(copy.fd());

  const std::string stem = random_stem();
  Published copy_name{join(copy.dir(), stem + std::string(kCopySuffix))};
  copy.publish(copy_name.name);

  const std::string text = record_text({t.name, static_cast<std::uint64_t>(t.st.st_dev),
                                        static_cast<std::uint64_t>(t.st.st_ino), original, updated});
  WorkFile rec;
  if (!rec.create(copy.dir(), 0600)) throw FileError(error_text(errno));
  write_all_at(rec.fd(), text.data(), text.size(), 0);
  sync_fd(rec.fd());
  Published rec_name{join(copy.dir(), stem + std::string(kRecordSuffix))};
  rec.publish(rec_name.name);
  sync_folder(copy.dir());
  run_hook(SaveStep::OriginalKept, copy_name.name);

  try {
    overwrite_in_place(target.fd, w.fd());
    run_hook(SaveStep::Written, t.name);
    if (digest_of(target.fd) != updated) throw FileError("The saved file did not read back as written");
  } catch (const std::exception& e) {
    std::string what = e.what();
    try {
      overwrite_in_place(target.fd, copy.fd());
      if (digest_of(target.fd) != original) throw FileError("");
    } catch (const FileError&) {
      copy_name.keep = rec_name.keep = true;
      throw FileError(what + "; a copy of the original is kept as " + copy_name.name);
    }
    throw FileError(what);
  }
  // The record goes first: a copy without a record is known to be redundant.
  ::unlink(rec_name.name.c_str());
  rec_name.keep = true;
  ::unlink(copy_name.name.c_str());
  copy_name.keep = true;
  sync_folder(copy.dir());
}

// The working file is complete: checks it, then puts it in place.
void put_in_place(const Target& t, WorkFile& w, const Digest& original) {
  sync_fd(w.fd());
  run_hook(SaveStep::Ready, w.open_name());
  if (replace_by_rename(t, w)) return;
  replace_in_place(t, w, original);
}

// ---- cleaning up after an interrupted save -----------------------------------------------------

// Opens a leftover of ours for cleaning: our own regular file, not in use by a save.
Fd open_leftover(const std::string& name, int flags) {
  Fd f{::open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return Fd{};
  struct stat st{};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Fd{};
  if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return Fd{};
  return f;
}

// A record and its copy: removed when the original is whole (old or new), the original
// restored from the copy when it is neither and still the same file; else both stay.
void settle_record(const std::string& folder, const std::string& stem) {
  const std::string rec_name = join(folder, stem + std::string(kRecordSuffix));
  const std::string copy_name = join(folder, stem + std::string(kCopySuffix));
  Fd rec = open_leftover(rec_name, O_RDONLY);
  if (rec.fd < 0) return;
  std::string text;
  try {
    read_from_start(rec.fd, [&text](const char* d, std::size_t n) {
      if (text.size() + n > 4096) throw FileError("not a record");
      text.append(d, n);
    });
  } catch (const FileError&) {
    return;
  }
  auto r = parse_record(text);
  if (!r) return;
  Fd copy = open_leftover(copy_name, O_RDONLY);
  if (copy.fd < 0 && ::access(copy_name.c_str(), F_OK) == 0) return;  // in use or not ours

  Fd target{::open(r->target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (target.fd < 0) return;
  struct stat ts{};
  if (::fstat(target.fd, &ts) != 0 || !S_ISREG(ts.st_mode)) return;
  const Digest now = digest_of(target.fd);
  if (now != r->original && now != r->updated) {
    if (copy.fd < 0 || static_cast<std::uint64_t>(ts.st_dev) != r->dev || static_cast<std::uint64_t>(ts.st_ino) != r->ino)
      return;
    if (digest_of(copy.fd) != r->original) return;
    overwrite_in_place(target.fd, copy.fd);
    if (digest_of(target.fd) != r->original) return;
  }
  ::unlink(rec_name.c_str());
  if (copy.fd >= 0) ::unlink(copy_name.c_str());
  sync_folder(folder);
}

}  // namespace

const char* save_step_name(SaveStep step) {
  switch (step) {
    case SaveStep::Ready: return "ready";
    case SaveStep::Named: return "named";
    case SaveStep::OriginalKept: return "original kept";
    case SaveStep::Written: return "written";
  }
  return "?";
}

void set_replace_hook(ReplaceHook hook) {
  std::lock_guard l(g_mu);
  g_hook = std::move(hook);
}

void set_kept_copy_folder(std::string folder) {
  std::lock_guard l(g_mu);
  g_kept_folder = std::move(folder);
}

std::string kept_copy_folder() {
  std::lock_guard l(g_mu);
  return g_kept_folder;
}

void clean_leftover_saves(std::string_view folder_text) {
  const std::string folder(folder_text);
  std::vector<std::pair<std::string, std::string>> found;  // stem, suffix
  {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (!name.starts_with(kPrefix) || name.size() <= kPrefix.size() + kStemDigits) continue;
      std::string_view digits = name.substr(kPrefix.size(), kStemDigits);
      std::string_view suffix = name.substr(kPrefix.size() + kStemDigits);
      if (!hex_digits(digits)) continue;
      if (suffix == kNewSuffix || suffix == kCopySuffix || suffix == kRecordSuffix)
        found.emplace_back(std::string(name.substr(0, kPrefix.size() + kStemDigits)), std::string(suffix));
    }
    ::closedir(d);
  }
  try {
    for (const auto& [stem, suffix] : found)
      if (suffix == kRecordSuffix) settle_record(folder, stem);
    for (const auto& [stem, suffix] : found) {
      if (suffix == kRecordSuffix) continue;
      // A copy whose record is missing was never used: the original is only written once
      // its record is on disk. A ".new" file is content that never took the original's place.
      if (suffix == kCopySuffix && ::access(join(folder, stem + std::string(kRecordSuffix)).c_str(), F_OK) == 0)
        continue;
      const std::string name = join(folder, stem + suffix);
      Fd f = open_leftover(name, O_RDONLY);
      if (f.fd >= 0) ::unlink(name.c_str());
    }
  } catch (const std::exception&) {
    // What could not be read stays for a later save to settle.
  }
}

void replace_file_contents(std::string_view path, std::string_view content) {
  Target t = resolve_target(path);
  clean_before_save(t);
  WorkFile w;
  if (t.exists)
    create_beside_or_kept(t.dir, 0600, w);
  else if (!w.create(t.dir, 0666))
    throw FileError(error_text(errno));
  write_all_at(w.fd(), content.data(), content.size(), 0);
  sync_fd(w.fd());
  std::string back;
  read_from_start(w.fd(), [&back](const char* d, std::size_t n) { back.append(d, n); });
  if (back != content) throw FileError("The written file could not be read back intact");
  if (t.exists) {
    Fd orig{open_regular_readonly(t.name)};
    if (orig.fd < 0) throw FileError(error_text(errno));
    put_in_place(t, w, digest_of(orig.fd));
    return;
  }
  run_hook(SaveStep::Ready, w.open_name());
  // A new file: its working file takes the name (a rename, should the name appear meanwhile).
  const std::string& name = w.name_for_rename();
  run_hook(SaveStep::Named, name);
  if (::rename(name.c_str(), t.name.c_str()) != 0) throw FileError(error_text(errno));
  w.renamed();
  sync_folder(t.dir);
}

void edit_file_atomically(std::string_view path, const std::function<void(const std::string&)>& edit) {
  Target t = resolve_target(path);
  if (!t.exists) throw FileError(error_text(ENOENT));
  clean_before_save(t);
  WorkFile w;
  create_beside_or_kept(t.dir, 0600, w);
  Digest original;
  {
    Fd in{open_regular_readonly(t.name)};
    if (in.fd < 0) throw FileError(error_text(errno));
    Hasher h;
    off_t at = 0;
    read_from_start(in.fd, [&](const char* d, std::size_t n) {
      h.add(d, n);
      write_all_at(w.fd(), d, n, at);
      at += static_cast<off_t>(n);
    });
    original = h.done();
  }
  edit(w.open_name());
  put_in_place(t, w, original);
}

}  // namespace md
