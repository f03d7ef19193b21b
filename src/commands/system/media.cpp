#include "commands/system/media.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "metadata/data_url.h"

namespace md::system {

std::optional<std::string_view> media_event_name(MediaEvent e) {
  switch (e) {
    case MediaEvent::Play: return "system-play";
    case MediaEvent::Pause: return "system-pause";
    case MediaEvent::Toggle: return "system-toggle";
    case MediaEvent::Next: return "system-next";
    case MediaEvent::Previous: return "system-prev";
    case MediaEvent::Other: break;
  }
  return std::nullopt;
}

void on_media_control_event(AppHandle& app, MediaEvent e) {
  if (auto name = media_event_name(e)) app.emit(*name);
}

std::optional<std::vector<std::uint8_t>> cover_picture(const std::optional<std::string>& cover) {
  if (!cover || cover->size() < 5 || cover->compare(0, 5, "data:") != 0) return std::nullopt;
  std::size_t comma = cover->find(',');
  if (comma == std::string::npos) return std::nullopt;
  auto bytes = base64_decode(std::string_view(*cover).substr(comma + 1));
  if (!bytes || bytes->size() <= 128) return std::nullopt;
  return bytes;
}

const std::string& cover_art_path() {
  static const std::string path = [] {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return (dir / "melodrift_cover.jpg").string();
  }();
  return path;
}

namespace {

// Create or truncate, then write everything; failures are dropped by the caller.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += std::size_t(n);
  }
  return ::close(fd) == 0;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

void sync_system_controls(MediaSlot& slot, const Track& track, bool playing, const std::string& cover_file) {
  std::lock_guard lock(slot.mu);
  if (!slot.value) return;
  MediaMetadata m;
  m.title = track.name;
  m.artist = track.artist;
  m.album = track.album;
  m.duration_seconds = track.duration;
  if (auto bytes = cover_picture(track.cover)) {
    write_file(cover_file, *bytes);
    // A path that is no text cannot travel as an address; the file is written all the same.
    if (valid_utf8(cover_file)) m.cover_url = "file://" + cover_file;
  }
  slot.value->set_metadata(m);
  slot.value->set_playback(playing);
}

void create_media_controls(std::shared_ptr<AppHandle> app, MediaSlot& slot, const MediaControlsFactory& make) {
  std::unique_ptr<MediaControls> controls = make ? make() : nullptr;
  if (!controls) return;
  controls->attach([app](MediaEvent e) { on_media_control_event(*app, e); });
  slot.set(std::shared_ptr<MediaControls>(std::move(controls)));
}

}  // namespace md::system
