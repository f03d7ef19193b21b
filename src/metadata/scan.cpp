#include "metadata/scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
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

// Sorts the files of [begin, end) by their lower-cased paths, byte by byte; equal keys
// keep their order. The tracks read from them carry the same paths, so sorting before
// reading is the same as sorting the tracks.
void sort_block(FileList& files, std::size_t begin, std::size_t end) {
  const std::size_t n = end - begin;
  if (n < 2) return;
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = to_lower(files.paths[begin + i]);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> paths;
  std::vector<ReadHints> hints;
  paths.reserve(n);
  hints.reserve(n);
  for (auto i : order) {
    paths.push_back(std::move(files.paths[begin + i]));
    hints.push_back(files.hints[begin + i]);
  }
  std::move(paths.begin(), paths.end(), files.paths.begin() + static_cast<std::ptrdiff_t>(begin));
  std::copy(hints.begin(), hints.end(), files.hints.begin() + static_cast<std::ptrdiff_t>(begin));
}

// Reading threads run behind the threads that answer the user. A large scan keeps every
// core busy; on a full machine the main loop and the pages' processes (their event
// handling, their garbage collector's helpers) must get the processor first, or a round
// trip waits behind the readers for several time slices. Batch scheduling keeps a reader
// that wakes from preempting them, and nice 10 gives each reader about a ninth of their
// share while they compete. Where the system shares the processor between sessions or
// services first (autogroups, cgroups, as desktops run programs), this only orders the
// program's own threads; elsewhere the readers also give way to other programs. A thread
// cannot take this back without privileges, so the readers are threads of their own and
// the caller's thread keeps its priority.
constexpr int kReaderNice = 10;

void run_behind_interactive_threads() {
#ifdef __linux__
  sched_param param{};
  param.sched_priority = 0;
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0 && nice < kReaderNice) ::setpriority(PRIO_PROCESS, self, kReaderNice);
#endif
}

// Runs `work` on `threads` reading threads of its own and waits for them. Should no thread
// start, the caller does the work itself.
template <class Work>
void run_readers(unsigned threads, Work& work) {
  std::vector<std::thread> readers;
  readers.reserve(threads);
  try {
    for (unsigned k = 0; k < threads; ++k) readers.emplace_back([&work] {
      run_behind_interactive_threads();
      work();
    });
  } catch (const std::system_error&) {
    if (readers.empty()) work();
  }
  for (auto& t : readers) t.join();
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

// Run buffers of parallel scans, kept for the next scan: a fresh buffer costs a page
// fault for every page it fills, and on some systems those faults cost more than the
// reading. Eight per core at most, none above 512 KB: a few MB for a folder of tagged
// files with covers, 32 MB on eight cores at the very most.
std::mutex kept_mu;
std::vector<std::string> kept_buffers;
std::size_t most_kept_buffers() { return std::size_t{8} * std::max(1u, std::thread::hardware_concurrency()); }
void take_kept_buffers(std::vector<std::string>& to, std::size_t most) {
  std::lock_guard l(kept_mu);
  while (!kept_buffers.empty() && to.size() < most) {
    to.push_back(std::move(kept_buffers.back()));
    kept_buffers.pop_back();
  }
}
void keep_buffers(std::vector<std::string>& from) {
  std::lock_guard l(kept_mu);
  for (auto& b : from)
    if (kept_buffers.size() < most_kept_buffers() && b.capacity() <= (std::size_t{512} << 10)) {
      b.clear();
      kept_buffers.push_back(std::move(b));
    }
  from.clear();
}

// The supported audio files of a folder. The listing also tells which of them have a
// lyrics file beside them, so the others need no look for one.
void collect_folder(std::string_view folder, FileList& out) {
  const std::size_t begin = out.paths.size();
  std::vector<std::string> lyrics_files;
  for_each_entry(folder, [&](std::string path, bool regular) {
    const std::string ext = lowercase_extension(path);
    if (regular && is_supported_audio_extension(ext)) {
      out.paths.push_back(std::move(path));
    } else if (ext == "lrc") {
      lyrics_files.push_back(std::move(path));  // any kind: the reader decides
    }
    return false;
  });
  std::sort(lyrics_files.begin(), lyrics_files.end());
  out.hints.resize(out.paths.size());
  for (std::size_t i = begin; i < out.paths.size(); ++i) {
    auto lrc = sibling_lrc_path(out.paths[i]);
    out.hints[i].known_regular = true;
    out.hints[i].no_lyrics_file = !lrc || !std::binary_search(lyrics_files.begin(), lyrics_files.end(), *lrc);
  }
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

namespace {
Track read_one(const FileList& files, std::size_t i, std::optional<RawCover>* cover, const ScanOptions& opts) {
  if (opts.before_read) opts.before_read(files.paths[i]);
  return read_track_metadata(files.paths[i], cover, files.hints.empty() ? ReadHints{} : files.hints[i]);
}
}  // namespace

std::vector<Track> read_tracks(const FileList& files, const ScanOptions& opts) {
  const auto& paths = files.paths;
  std::vector<Track> out(paths.size());
  const unsigned threads = thread_count(opts, paths.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < paths.size(); ++i) out[i] = read_one(files, i, nullptr, opts);
    return out;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) out[i] = read_one(files, i, nullptr, opts);
  };
  run_readers(threads, work);
  return out;
}

std::vector<Track> scan_folder(std::string_view folder, const ScanOptions& opts) {
  FileList files;
  collect_folder(folder, files);
  sort_block(files, 0, files.paths.size());
  return read_tracks(files, opts);
}

FileList scan_directory_files(std::string_view path) {
  if (kind_of(path) != FileKind::Directory) throw FileError(kNotDirectory);
  FileList files;
  collect_folder(path, files);
  sort_block(files, 0, files.paths.size());
  return files;
}

std::vector<Track> scan_directory(std::string_view path, const ScanOptions& opts) {
  return read_tracks(scan_directory_files(path), opts);
}

FileList scan_tracks_files(const std::vector<std::string>& paths) {
  // Every file is gathered first, so that all of them can be read together; each
  // folder's block is sorted within itself.
  FileList files;
  for (const auto& p : paths) {
    switch (kind_of(p)) {
      case FileKind::Missing:
        break;
      case FileKind::Directory: {
        std::size_t begin = files.paths.size();
        collect_folder(p, files);
        sort_block(files, begin, files.paths.size());
        break;
      }
      default:
        if (is_supported_audio_file(p)) {
          files.paths.push_back(p);
          files.hints.push_back(ReadHints{.known_regular = true});
        }
    }
  }
  return files;
}

std::vector<Track> scan_tracks(const std::vector<std::string>& paths, const ScanOptions& opts) {
  return read_tracks(scan_tracks_files(paths), opts);
}

std::string read_tracks_json(const FileList& files, const ScanOptions& opts, const TrackEdit& edit) {
  const auto& paths = files.paths;
  std::string out = "[";
  auto write = [&](std::size_t i, std::string& dest) {
    std::optional<RawCover> cover;
    Track t = read_one(files, i, &cover, opts);
    if (edit) edit(i, t);
    append_track_json(dest, t, cover ? &*cover : nullptr);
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

  // Each worker writes a run of consecutive tracks into a buffer, parks it under the run's
  // number and goes on to its next run: nobody waits for the run before its own. Whoever
  // parks the run the answer needs next becomes the one appender and appends every
  // parked run that follows in order, copying outside the lock; the others only park.
  // Appended buffers are handed back for reuse, and no more than eight per thread ever
  // exist: fresh memory costs a page fault per page, and those faults would otherwise
  // cost more than writing the buffers. Eight leave room for a thread the system briefly
  // deschedules; only a worker that far ahead of a slow one waits, for a buffer to come
  // back. The buffers come from, and go back to, those kept from earlier scans.
  const std::size_t run = 4;
  const std::size_t runs = (paths.size() + run - 1) / run;
  const std::size_t max_buffers = std::size_t{8} * threads;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable returned;
  std::vector<std::string> parked(runs);
  std::vector<char> ready(runs, 0);
  std::vector<std::string> spare;
  std::size_t buffers = 0;        // buffers in use, parked or spare
  std::size_t turn = 0;           // the run the answer needs next
  bool appending = false;         // a worker is appending parked runs
  std::size_t run_capacity = 0;   // what a new buffer is given up front, once known
  std::exception_ptr failure;
  take_kept_buffers(spare, max_buffers);
  buffers = spare.size();
  auto append_parked = [&](std::unique_lock<std::mutex>& l) {
    std::vector<std::string> batch;
    for (;;) {
      // Under the lock: take the runs that are next in order, or give the role up.
      while (turn < runs && ready[turn]) batch.push_back(std::move(parked[turn++]));
      if (batch.empty() || failure) {
        appending = false;
        return;
      }
      const std::size_t first = turn - batch.size();
      l.unlock();
      for (auto& b : batch) {
        reserve_answer(out, out.size() + (out.size() <= 1 ? b.size() * (runs - first) * 11 / 10 : b.size()) + 64);
        out += b;
        b.clear();
      }
      l.lock();
      for (auto& b : batch) spare.push_back(std::move(b));
      batch.clear();
      returned.notify_all();
    }
  };
  auto work = [&] {
    std::string buf;
    {
      std::lock_guard l(mu);
      ++buffers;
    }
    try {
      for (std::size_t r; (r = next.fetch_add(1)) < runs;) {
        const std::size_t begin = r * run, end = std::min(paths.size(), begin + run);
        for (std::size_t i = begin; i < end; ++i) {
          if (i) buf += ',';
          write(i, buf);
        }
        std::unique_lock l(mu);
        if (failure) return;
        if (run_capacity == 0) run_capacity = buf.size() * 5 / 4 + 64;
        parked[r] = std::move(buf);
        ready[r] = 1;
        if (!appending && turn == r) {
          appending = true;
          append_parked(l);
        }
        // The next buffer: a returned one, a new one while there are few, else wait.
        buf = std::string();
        if (spare.empty() && buffers >= max_buffers)
          returned.wait(l, [&] { return !spare.empty() || failure; });
        if (failure) return;
        if (!spare.empty()) {
          buf = std::move(spare.back());
          spare.pop_back();
          continue;
        }
        ++buffers;
        l.unlock();
        buf.reserve(run_capacity);
      }
      if (buf.capacity() != 0) {
        std::lock_guard l(mu);
        spare.push_back(std::move(buf));
      }
    } catch (...) {
      std::lock_guard l(mu);
      if (!failure) failure = std::current_exception();
      returned.notify_all();
    }
  };
  run_readers(threads, work);
  keep_buffers(spare);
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
