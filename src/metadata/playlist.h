#pragma once
// Playlist files: M3U, PLS and CUE sheets read into tracks, M3U written with paths
// relative to the playlist's folder. Failures are thrown as FileError.
#include <string>
#include <string_view>
#include <vector>

#include "metadata/scan.h"
#include "metadata/track.h"

namespace md {

// Chooses the reader by the playlist's lower-cased extension: "pls", "cue", else M3U.
std::vector<Track> load_playlist(std::string_view path, const ScanOptions& opts = {});

// The same as JSON array text, for the load_m3u command.
std::string load_playlist_json(std::string_view path, const ScanOptions& opts = {});

std::vector<Track> read_m3u(std::string_view path, const ScanOptions& opts = {});
std::vector<Track> parse_pls(std::string_view path, const ScanOptions& opts = {});
std::vector<Track> parse_cue_sheet(std::string_view path, const ScanOptions& opts = {});

// The text save_m3u writes: "#EXTM3U", then one line per track, each ending in '\n'.
std::string m3u_text(std::string_view playlist_path, const std::vector<Track>& tracks);
// Writes it, replacing an existing playlist only once the new one is complete.
void save_m3u(std::string_view path, const std::vector<Track>& tracks);

}  // namespace md
