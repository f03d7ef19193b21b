#include "metadata/scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <filesystem>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "metadata/data_url.h"
#include "metadata/file_io.h"
#include "metadata/paths.h"
#include "metadata/tag_reader.h"
#include "metadata/text.h"

namespace md {
namespace fs = std::filesystem;

namespace {

bool is_playlist_extension(std::string_view e) { return e == "m3u" || e == "pls" || e == "cue"; }

// Calls fn(path text, is a regular file) for each entry of a folder listing, in the
// listing's order. Entries whose names are not valid UTF-8 are left out: their paths
// could not travel as text. The listing's own file type spares a stat for all but links.
template <class Fn>
void for_each_entry(std::string_view folder, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(fs_path(folder), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = path_text(it->path().filename());
    if (!is_valid_utf8(name)) continue;
    std::error_code type_ec;
    const bool regular = it->is_regular_file(type_ec) && !type_ec;
    if (fn(join_path(folder, name), regular)) return;
  }
}

// Sorts paths by their lower-cased text, byte by byte; equal keys keep their order. The
// tracks read from them carry the same paths, so sorting before reading is the same.
void sort_block(std::vector<std::string>& paths, std::size_t begin, std::size_t end) {
  const std::size_t n = end - begin;
  if (n < 2) return;
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = to_lower(paths[begin + i]);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> sorted;
  sorted.reserve(n);
  for (auto i : order) sorted.push_back(std::move(paths[begin + i]));
  std::move(sorted.begin(), sorted.end(), paths.begin() + static_cast<std::ptrdiff_t>(begin));
}

unsigned thread_count(const ScanOptions& opts, std::size_t files) {
  unsigned threads = opts.threads ? opts.threads : std::max(1u, std::thread::hardware_concurrency());
  // Threads pay off only with a few files each.
  return static_cast<unsigned>(std::min<std::size_t>(threads, files / 4));
}

// Grows a large answer buffer; on Linux asks for huge pages, since first touching an
// 80 MB answer page by page costs more than filling it.
void reserve_answer(std::string& out, std::size_t need) {
  if (need <= out.capacity()) return;
  out.reserve(std::max({need, out.capacity() * 2, std::size_t{1} << 16}));
#ifdef __linux__
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(out.data() + out.size()) + kHuge - 1) & ~(kHuge - 1);
  auto end = reinterpret_cast<std::uintptr_t>(out.data() + out.capacity()) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void collect_folder(std::string_view folder, std::vector<std::string>& out) {
  for_each_entry(folder, [&](std::string path, bool regular) {
    if (regular && is_supported_audio_extension(lowercase_extension(path))) out.push_back(std::move(path));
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
  const unsigned threads = thread_count(opts, paths.size());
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
  sort_block(paths, 0, paths.size());
  return read_tracks(paths, opts);
}

std::vector<std::string> scan_directory_files(std::string_view path) {
  if (kind_of(path) != FileKind::Directory) throw FileError(kNotDirectory);
  std::vector<std::string> paths;
  collect_folder(path, paths);
  sort_block(paths, 0, paths.size());
  return paths;
}

std::vector<Track> scan_directory(std::string_view path, const ScanOptions& opts) {
  return read_tracks(scan_directory_files(path), opts);
}

std::vector<std::string> scan_tracks_files(const std::vector<std::string>& paths) {
  // Every file is gathered first, so that all of them can be read together; each
  // folder's block is sorted within itself.
  std::vector<std::string> files;
  for (const auto& p : paths) {
    switch (kind_of(p)) {
      case FileKind::Missing:
        break;
      case FileKind::Directory: {
        std::size_t begin = files.size();
        collect_folder(p, files);
        sort_block(files, begin, files.size());
        break;
      }
      default:
        if (is_supported_audio_file(p)) files.push_back(p);
    }
  }
  return files;
}

std::vector<Track> scan_tracks(const std::vector<std::string>& paths, const ScanOptions& opts) {
  return read_tracks(scan_tracks_files(paths), opts);
}

std::string read_tracks_json(const std::vector<std::string>& paths, const ScanOptions& opts, const TrackEdit& edit) {
  std::string out = "[";
  auto write = [&](std::size_t i, std::string& dest) {
    std::optional<RawCover> cover;
    Track t = read_track_metadata(paths[i], &cover);
    if (edit) edit(i, t);
    append_track_json(dest, t, cover ? &*cover : nullptr);
  };
  auto append = [&](std::size_t i, std::string_view fragment) {
    if (i == 1) reserve_answer(out, fragment.size() * paths.size() * 11 / 10 + 64);
    reserve_answer(out, out.size() + fragment.size() + 2);
    if (i) out += ',';
    out += fragment;
  };

  const unsigned threads = thread_count(opts, paths.size());
  if (threads <= 1) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::size_t before = out.size();
      reserve_answer(out, before + (i == 1 ? last * (paths.size() - 1) * 11 / 10 : 2 * last) + 64);
      if (i) out += ',';
      write(i, out);
      last = out.size() - before;
    }
    out += ']';
    return out;
  }

  // Workers read ahead at most `window` tracks past the one being appended, so the
  // fragments in flight stay few and their memory is reused.
  const std::size_t window = std::size_t{threads} * 4;
  std::vector<std::string> slots(paths.size());
  std::vector<char> ready(paths.size(), 0);
  std::mutex mu;
  std::condition_variable cv_ready, cv_window;  // the appender waits on one, workers on the other
  std::size_t appended = 0, waiting_workers = 0;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
        {
          std::unique_lock l(mu);
          ++waiting_workers;
          cv_window.wait(l, [&] { return i < appended + window || failure; });
          --waiting_workers;
          if (failure) return;
        }
        std::string fragment;
        write(i, fragment);
        std::lock_guard l(mu);
        slots[i] = std::move(fragment);
        ready[i] = 1;
        if (i == appended) cv_ready.notify_one();
      }
    } catch (...) {
      std::lock_guard l(mu);
      if (!failure) failure = std::current_exception();
      cv_ready.notify_all();
      cv_window.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned k = 0; k < threads; ++k) pool.emplace_back(work);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string fragment;
    {
      std::unique_lock l(mu);
      cv_ready.wait(l, [&] { return ready[i] || failure; });
      if (failure) break;
      fragment = std::move(slots[i]);
    }
    append(i, fragment);
    bool wake;
    {
      std::lock_guard l(mu);
      appended = i + 1;
      wake = waiting_workers > 0;
    }
    if (wake) cv_window.notify_all();
  }
  {
    std::lock_guard l(mu);
    appended = paths.size() + window;  // release any worker still waiting
  }
  cv_window.notify_all();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  out += ']';
  return out;
}

bool check_playable_media(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    FileKind k = kind_of(p);
    if (k == FileKind::Missing) continue;
    if (is_playable_media_file(p)) return true;
    if (k == FileKind::Directory) {
      bool found = false;
      for_each_entry(p, [&](const std::string& entry, bool) { return found = is_playable_media_file(entry); });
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
