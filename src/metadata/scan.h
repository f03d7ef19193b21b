#pragma once
// Folders and file lists as sorted track lists, and the small file reads the page asks
// for. Failures are thrown as FileError with the message the page receives.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/tag_reader.h"
#include "metadata/track.h"

namespace md {

inline constexpr const char* kNotDirectory = "Not directory";
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kNoParentDirectory = "Could not determine parent directory";

struct ScanOptions {
  // Threads reading tags; 0 means one per core, 1 reads on the calling thread only.
  unsigned threads = 0;
  // Called on the reading thread before each track file is read; lets a test hold a
  // scan open at a file of its choosing.
  std::function<void(const std::string& path)> before_read;
};

// A regular file (links followed) with a supported audio extension.
bool is_supported_audio_file(std::string_view path);
// A regular file that is audio or an M3U, PLS or CUE playlist.
bool is_playable_media_file(std::string_view path);

// a before b when a's lower-cased path is less, byte by byte.
bool compare_lowercase_paths(const Track& a, const Track& b);

// The supported audio files of one folder (one level), sorted; an unlistable folder
// gives an empty list.
std::vector<Track> scan_folder(std::string_view folder, const ScanOptions& opts = {});

std::vector<Track> scan_directory(std::string_view path, const ScanOptions& opts = {});
std::vector<Track> scan_tracks(const std::vector<std::string>& paths, const ScanOptions& opts = {});
bool check_playable_media(const std::vector<std::string>& paths);
Track get_track_metadata(std::string_view path);
std::string read_text_file(std::string_view path);
std::string get_image_base64(std::string_view path);
std::string get_parent_dir(std::string_view path);

// Files to read, with what listing them taught (hints empty, or one per path).
struct FileList {
  std::vector<std::string> paths;
  std::vector<ReadHints> hints;
};

// Reads every path, in parallel when allowed; the result keeps the order of `paths`.
std::vector<Track> read_tracks(const FileList& files, const ScanOptions& opts = {});
inline std::vector<Track> read_tracks(std::vector<std::string> paths, const ScanOptions& opts = {}) {
  return read_tracks(FileList{std::move(paths), {}}, opts);
}

// The same tracks as JSON array text, written as they are read: covers go straight from
// the file into the text, and no more than a few runs of tracks per reading thread are
// held at a time. `edit`, when given, changes the i-th track before it is written; with
// several threads it is called from all of them.
using TrackEdit = std::function<void(std::size_t index, Track& track)>;
std::string read_tracks_json(const FileList& files, const ScanOptions& opts = {}, const TrackEdit& edit = {});

// The files scan_directory and scan_tracks read, in their answer's order.
FileList scan_directory_files(std::string_view path);
FileList scan_tracks_files(const std::vector<std::string>& paths);

}  // namespace md
