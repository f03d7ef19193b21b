/*
 * Carries track state out to the desktop's media controls and media requests back to the page. A
 * sync takes the slot's lock, decodes the cover, lets NowPlaying choose a track id and write the
 * cover file, then hands metadata and playing state to the controls. That lock also guards the
 * NowPlaying, which has none of its own. In the other direction, the handler attached at creation
 * turns requests into page events or raises the main window.
 */
#include "commands/system/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "metadata/data_url.h"

namespace md::system {

std::optional<std::string_view> media_event_name(MediaEvent e) {
  switch (e) {
    case MediaEvent::Play: return "system-play";
    case MediaEvent::Pause: return "system-pause";
    case MediaEvent::Toggle: return "system-toggle";
    case MediaEvent::Next: return "system-next";
    case MediaEvent::Previous: return "system-prev";
    case MediaEvent::Raise:
    case MediaEvent::Other: break;
  }
  return std::nullopt;
}

// The posted closure keeps only a reference, so the AppHandle must live until the main thread has
// run it. Other has no event name and emits nothing.
void on_media_control_event(AppHandle& app, MediaEvent e) {
  if (e == MediaEvent::Raise) {
    // Windows are touched on the main thread only.
    app.post_to_main([&app] {
      if (auto main = app.window("main")) bring_window_to_front(*main);
    });
    return;
  }
  if (auto name = media_event_name(e)) app.emit(*name);
}

std::optional<std::vector<std::uint8_t>> cover_picture(const std::optional<std::string>& cover) {
  if (!cover || cover->size() < 5 || cover->compare(0, 5, "data:") != 0) return std::nullopt;
  std::size_t comma = cover->find(',');
  if (comma == std::string::npos) return std::nullopt;
  auto bytes = base64_decode(std::string_view(*cover).substr(comma + 1));
  // A picture of 128 bytes is refused and one of 129 passes; "data:," leaves an empty text and is
  // refused here too.
  if (!bytes || bytes->size() <= 128) return std::nullopt;
  return bytes;
}

namespace {

// Any group or other bit refuses the folder: mode 0750 leaves 050 after the mask, 0700 leaves
// zero.
bool private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Makes every missing folder of `path` with mode 0700.
void make_folders(const std::string& path) {
  // Starts at 1 to pass over the leading slash: "/a/b" makes "/a", then "/a/b". Failures of mkdir
  // are ignored, since the later open decides.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string dir = path.substr(0, pos);
    ::mkdir(dir.c_str(), 0700);
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// The folder, opened without following a link, when it is private to the user.
Fd open_private_folder(const std::string& folder) {
  make_folders(folder);
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The checks run on the opened descriptor rather than the path, so they describe the very folder
  // that is used afterwards.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !private_folder(st)) return Fd(-1);
  return Fd(fd.release());
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write continues from `done`; an interrupted one is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

std::string hash_text(const std::vector<std::uint8_t>& bytes) {
  // FNV-1a over the picture: tells one cover from the next.
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return std::to_string(h) + ":" + std::to_string(bytes.size());
}

}  // namespace

NowPlaying::NowPlaying(std::string folder) : folder_(std::move(folder)) {}

NowPlaying::~NowPlaying() { remove_cover(); }

std::string NowPlaying::user_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // lstat does not follow a link, so a linked runtime folder fails the directory test and the
  // cache folder is tried.
  if (runtime && runtime[0] == '/' && ::lstat(runtime, &st) == 0 && private_folder(st))
    return std::string(runtime) + "/melodrift";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/melodrift";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/melodrift";
  return {};
}

NowPlaying& user_now_playing() {
  static NowPlaying* now = new NowPlaying(NowPlaying::user_folder());
  return *now;
}

void NowPlaying::remove_cover() {
  if (cover_name_.empty()) return;
  Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() >= 0) ::unlinkat(dir.get(), cover_name_.c_str(), 0);
  cover_name_.clear();
}

std::optional<std::string> NowPlaying::write_cover(const std::vector<std::uint8_t>& bytes) {
  if (folder_.empty() || folder_[0] != '/') return std::nullopt;
  Fd dir = open_private_folder(folder_);
  if (dir.get() < 0) return std::nullopt;
  const std::string stem = std::to_string(::getpid()) + "-" + std::to_string(generation_);
  const std::string tmp = ".cover-" + stem + ".tmp";
  const std::string name = "cover-" + stem + ".jpg";
  // O_EXCL with O_NOFOLLOW: a new regular file or nothing; whatever stands at the final
  // name is replaced by the rename, never opened.
  ::unlinkat(dir.get(), tmp.c_str(), 0);
  Fd f(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (f.get() < 0) return std::nullopt;
  bool ok = write_all(f.get(), bytes);
  // close comes first in the expression so that it runs even after a failed write, and its own
  // error also counts as failure. release() keeps the destructor from closing the number again.
  ok = ::close(f.release()) == 0 && ok;
  if (!ok || ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return std::nullopt;
  }
  // Recorded only after the rename, so remove_cover has a name only for a finished file.
  cover_name_ = name;
  return file_url(folder_ + "/" + name);
}

NowPlaying::Shown NowPlaying::show(const Track& track, const std::optional<std::vector<std::uint8_t>>& picture) {
  // The zero bytes keep path and name apart, so "ab" with "c" differs from "a" with "bc". A
  // missing picture is "-", which no hash text equals.
  std::string key = track.path;
  key += '\0';
  key += track.name;
  key += '\0';
  key += picture ? hash_text(*picture) : std::string("-");
  Shown out;
  if (!has_key_ || key != key_) {
    key_ = std::move(key);
    has_key_ = true;
    ++generation_;
    remove_cover();
  }
  out.track_id = "/org/melodrift/track/" + std::to_string(generation_);
  if (picture) {
    // Either the key is new or an earlier write failed; in the second case each further sync of
    // the same track tries again.
    if (cover_name_.empty()) {
      if (auto url = write_cover(*picture)) out.cover_url = url;
    } else {
      out.cover_url = file_url(folder_ + "/" + cover_name_);
    }
  }
  return out;
}

std::string file_url(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned bytes keep the table index in range: 0xC3 gives "%C3", a space gives "%20".
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void sync_system_controls(MediaSlot& slot, const Track& track, bool playing, NowPlaying& now) {
  std::lock_guard lock(slot.mu);
  if (!slot.value) return;
  MediaMetadata m;
  m.title = track.name;
  m.artist = track.artist;
  m.album = track.album;
  m.duration_seconds = track.duration;
  auto shown = now.show(track, cover_picture(track.cover));
  m.track_id = shown.track_id;
  m.cover_url = shown.cover_url;
  slot.value->set_metadata(m);
  slot.value->set_playback(playing);
}

void create_media_controls(std::shared_ptr<AppHandle> app, MediaSlot& slot, const MediaControlsFactory& make) {
  std::unique_ptr<MediaControls> controls = make ? make() : nullptr;
  if (!controls) return;
  // Attached before storing, so by the time a sync can find the controls the handler is in place.
  controls->attach([app](MediaEvent e) { on_media_control_event(*app, e); });
  slot.set(std::shared_ptr<MediaControls>(std::move(controls)));
}

}  // namespace md::system
