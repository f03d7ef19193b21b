#pragma once
// Folders and file lists as sorted track lists, and the small file reads the page asks
// for. Failures are thrown as FileError with the message the page receives.
#include <string>
#include <string_view>
#include <vector>

#include "metadata/track.h"

namespace md {

inline constexpr const char* kNotDirectory = "Not directory";
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kNoParentDirectory = "Could not determine parent directory";

struct ScanOptions {
  // Threads reading tags; 0 means one per core, 1 reads on the calling thread only.
  unsigned threads = 0;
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

// Reads every path, in parallel when allowed; the result keeps the order of `paths`.
std::vector<Track> read_tracks(const std::vector<std::string>& paths, const ScanOptions& opts = {});

}  // namespace md
