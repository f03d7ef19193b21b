/*
 * Turns playlist files into tracks and track lists into M3U text. A reader loads the playlist's
 * text, takes its entries from the text parsers, resolves them against the playlist's folder,
 * drops those that fail its file check and passes the rest to the shared track reader. M3U and PLS
 * each have one gathering step that serves both the track and the JSON results. CUE sheets take a
 * longer path, because several entries may be segments of one audio file.
 */
#include "metadata/playlist.h"

#include <map>

#include "metadata/atomic_file.h"
#include "metadata/file_io.h"
#include "metadata/paths.h"
#include "metadata/playlist_parse.h"
#include "metadata/tag_reader.h"

namespace md {

namespace {
// A path without a parent gives the empty folder, with which resolve_entry leaves entries
// unchanged.
std::string playlist_folder(std::string_view path) { return parent_dir(path).value_or(std::string()); }
}  // namespace

std::vector<Track> load_playlist(std::string_view path, const ScanOptions& opts) {
  const std::string ext = lowercase_extension(path);
  if (ext == "pls") return parse_pls(path, opts);
  if (ext == "cue") return parse_cue_sheet(path, opts);
  return read_m3u(path, opts);
}

namespace {
FileList m3u_files(std::string_view path) {
  const std::string text = read_utf8_file(path);
  const std::string folder = playlist_folder(path);
  FileList files;
  for (const auto& entry : m3u_entries(text)) {
    std::string resolved = resolve_entry(folder, entry);
    if (is_supported_audio_file(resolved)) {
      files.paths.push_back(std::move(resolved));
      // The check above has already established a regular file. Paths and hints must grow
      // together, since the reader looks both up by the same index.
      files.hints.push_back(ReadHints{.known_regular = true});
    }
  }
  return files;
}

// The titles run parallel to files.paths: apply(i) must get the index of the file the track was
// read from. A track without a playlist title keeps the name it was read with.
struct PlsFiles {
  FileList files;
  std::vector<std::optional<std::string>> titles;
  void apply(std::size_t i, Track& t) const {
    if (titles[i]) t.name = *titles[i];
  }
};

PlsFiles pls_files(std::string_view path) {
  const std::string text = read_utf8_file(path);
  const std::string folder = playlist_folder(path);
  PlsFiles out;
  for (auto& e : pls_entries(text)) {
    std::string resolved = resolve_entry(folder, e.file);
    // Unlike M3U, any regular file passes here, whatever its extension. Skipping before the three
    // pushes keeps paths, hints and titles aligned.
    if (kind_of(resolved) != FileKind::Regular) continue;
    out.files.paths.push_back(std::move(resolved));
    out.files.hints.push_back(ReadHints{.known_regular = true});
    out.titles.push_back(std::move(e.title));
  }
  return out;
}
}  // namespace

std::string load_playlist_json(std::string_view path, const ScanOptions& opts) {
  const std::string ext = lowercase_extension(path);
  if (ext == "pls") {
    const PlsFiles pls = pls_files(path);
    // The edit may run on several reading threads at once. It only reads pls, which outlives the
    // call.
    return read_tracks_json(pls.files, opts, [&](std::size_t i, Track& t) { pls.apply(i, t); });
  }
  // A segment's length depends on the entry after it, so the tracks must be complete before they
  // become JSON.
  if (ext == "cue") return tracks_json_text(parse_cue_sheet(path, opts));
  return read_tracks_json(m3u_files(path), opts);
}

std::vector<Track> read_m3u(std::string_view path, const ScanOptions& opts) { return read_tracks(m3u_files(path), opts); }

std::vector<Track> parse_pls(std::string_view path, const ScanOptions& opts) {
  const PlsFiles pls = pls_files(path);
  auto tracks = read_tracks(pls.files, opts);
  for (std::size_t i = 0; i < tracks.size(); ++i) pls.apply(i, tracks[i]);
  return tracks;
}

std::vector<Track> parse_cue_sheet(std::string_view path, const ScanOptions& opts) {
  const std::string text = read_utf8_file(path);
  const std::string folder = playlist_folder(path);
  const auto indexes = cue_indexes(text);

  // Segments of one audio file read that file once; what each yields is the same.
  std::vector<std::string> files;
  std::map<std::string, std::size_t> file_slot;
  std::vector<std::pair<const CueIndex*, std::size_t>> kept;
  for (const auto& ix : indexes) {
    std::string resolved = resolve_entry(folder, ix.file);
    // An audio file that is missing (or is no file or folder at all) drops its line.
    FileKind k = kind_of(resolved);
    if (k != FileKind::Regular && k != FileKind::Directory) continue;
    // A new file gets the index it is about to take in files, a known one keeps its own: a, b, a
    // gives slots 0, 1, 0.
    auto [it, fresh] = file_slot.emplace(resolved, files.size());
    if (fresh) files.push_back(resolved);
    kept.emplace_back(&ix, it->second);
  }
  const auto read = read_tracks(files, opts);

  std::vector<Track> out;
  out.reserve(kept.size());
  // Here duration is still that of the whole file: 300 with a start of 200.5 leaves 100. A start
  // at or past the end gives 0, where the unsigned subtraction would wrap.
  auto close_at_end_of_file = [](Track& p) {
    if (!p.duration) return;
    const std::uint64_t start = whole_seconds(p.start_time.value_or(0));
    p.duration = start < *p.duration ? *p.duration - start : 0;
  };
  for (const auto& [ix, slot] : kept) {
    // A copy, as other segments may share the slot.
    Track t = read[slot];
    t.name = ix->name;
    t.artist = ix->artist;
    t.album = ix->album;
    t.start_time = ix->start;
    if (!out.empty()) {
      Track& p = out.back();
      // The next index in the same file ends the previous segment: starts of 0 and 185.4 give an
      // end of 185.4 and a duration of 185. An index that runs backwards gives 0.
      if (p.path == t.path) {
        p.end_time = ix->start;
        p.duration = whole_seconds(ix->start - p.start_time.value_or(0));
      } else {
        close_at_end_of_file(p);
      }
    }
    out.push_back(std::move(t));
  }
  // The last segment has no successor to close it.
  if (!out.empty()) close_at_end_of_file(out.back());
  return out;
}

std::string m3u_text(std::string_view playlist_path, const std::vector<Track>& tracks) {
  const std::string folder = playlist_folder(playlist_path);
  std::string out = "#EXTM3U\n";
  for (const auto& t : tracks) {
    auto rel = relative_to_folder(t.path, folder);
    // A track with no relative form is written with its path as it stands.
    out += rel ? *rel : t.path;
    out += '\n';
  }
  return out;
}

void save_m3u(std::string_view path, const std::vector<Track>& tracks) {
  replace_file_contents(path, m3u_text(path, tracks));
}

}  // namespace md
