#include "metadata/scan.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "metadata/data_url.h"
#include "metadata/file_io.h"
#include "metadata/paths.h"
#include "metadata/tag_reader.h"
#include "metadata/text.h"

namespace md {
namespace fs = std::filesystem;

namespace {

bool is_playlist_extension(std::string_view e) { return e == "m3u" || e == "pls" || e == "cue"; }

// Calls fn(path text) for each entry of a folder listing, in the listing's order. Entries
// whose names are not valid UTF-8 are left out: their paths could not travel as text.
template <class Fn>
void for_each_entry(std::string_view folder, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(fs_path(folder), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = path_text(it->path().filename());
    if (!is_valid_utf8(name)) continue;
    if (fn(join_path(folder, name))) return;
  }
}

void sort_block(std::vector<Track>& tracks, std::size_t begin, std::size_t end) {
  const std::size_t n = end - begin;
  if (n < 2) return;
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = to_lower(tracks[begin + i].path);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Track> sorted;
  sorted.reserve(n);
  for (auto i : order) sorted.push_back(std::move(tracks[begin + i]));
  std::move(sorted.begin(), sorted.end(), tracks.begin() + static_cast<std::ptrdiff_t>(begin));
}

void collect_folder(std::string_view folder, std::vector<std::string>& out) {
  for_each_entry(folder, [&](std::string path) {
    if (is_supported_audio_file(path)) out.push_back(std::move(path));
    return false;
  });
}

}  // namespace

bool is_supported_audio_file(std::string_view path) {
  return is_supported_audio_extension(lowercase_extension(path)) && kind_of(path) == FileKind::Regular;
}

bool is_playable_media_file(std::string_view path) {
  std::string e = lowercase_extension(path);
  return (is_playlist_extension(e) || is_supported_audio_extension(e)) && kind_of(path) == FileKind::Regular;
}

bool compare_lowercase_paths(const Track& a, const Track& b) { return to_lower(a.path) < to_lower(b.path); }

std::vector<Track> read_tracks(const std::vector<std::string>& paths, const ScanOptions& opts) {
  std::vector<Track> out(paths.size());
  unsigned threads = opts.threads ? opts.threads : std::max(1u, std::thread::hardware_concurrency());
  // Threads pay off only with a few files each.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, paths.size() / 4));
  if (threads <= 1) {
    for (std::size_t i = 0; i < paths.size(); ++i) out[i] = read_track_metadata(paths[i]);
    return out;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) out[i] = read_track_metadata(paths[i]);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned k = 1; k < threads; ++k) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return out;
}

std::vector<Track> scan_folder(std::string_view folder, const ScanOptions& opts) {
  std::vector<std::string> paths;
  collect_folder(folder, paths);
  auto tracks = read_tracks(paths, opts);
  sort_block(tracks, 0, tracks.size());
  return tracks;
}

std::vector<Track> scan_directory(std::string_view path, const ScanOptions& opts) {
  if (kind_of(path) != FileKind::Directory) throw FileError(kNotDirectory);
  return scan_folder(path, opts);
}

std::vector<Track> scan_tracks(const std::vector<std::string>& paths, const ScanOptions& opts) {
  // Gather every file first so that all of them can be read together, then sort each
  // folder's block within itself.
  std::vector<std::string> files;
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  for (const auto& p : paths) {
    switch (kind_of(p)) {
      case FileKind::Missing:
        break;
      case FileKind::Directory: {
        std::size_t begin = files.size();
        collect_folder(p, files);
        blocks.emplace_back(begin, files.size());
        break;
      }
      default:
        if (is_supported_audio_file(p)) files.push_back(p);
    }
  }
  auto tracks = read_tracks(files, opts);
  for (auto [b, e] : blocks) sort_block(tracks, b, e);
  return tracks;
}

bool check_playable_media(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    FileKind k = kind_of(p);
    if (k == FileKind::Missing) continue;
    if (is_playable_media_file(p)) return true;
    if (k == FileKind::Directory) {
      bool found = false;
      for_each_entry(p, [&](const std::string& entry) { return found = is_playable_media_file(entry); });
      if (found) return true;
    }
  }
  return false;
}

Track get_track_metadata(std::string_view path) {
  // Anything but a folder or a regular file (a FIFO, a device) counts as absent.
  FileKind k = kind_of(path);
  if (k != FileKind::Regular && k != FileKind::Directory) throw FileError(kFileNotFound);
  return read_track_metadata(path);
}

std::string read_text_file(std::string_view path) {
  FileKind k = kind_of(path);
  if (k == FileKind::Missing || k == FileKind::Other) throw FileError(kFileNotFound);
  return read_utf8_file(path);
}

std::string get_image_base64(std::string_view path) {
  FileKind k = kind_of(path);
  if (k == FileKind::Missing || k == FileKind::Other) throw FileError(kFileNotFound);
  std::string bytes = read_file_bytes(path);
  std::string e = lowercase_extension(path);
  const char* mime = e == "png" ? "image/png" : e == "gif" ? "image/gif" : e == "webp" ? "image/webp" : "image/jpeg";
  return to_data_url(mime, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string get_parent_dir(std::string_view path) {
  auto p = parent_dir(path);
  if (!p) throw FileError(kNoParentDirectory);
  return *p;
}

}  // namespace md
