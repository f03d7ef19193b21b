#pragma once

#include "metadata/scan.h"

namespace md {
class CommandTable;

struct TrackFileOptions {
  ScanOptions scan;  // how many threads read tags during scans and playlist loads
};

// scan_directory, scan_tracks, check_playable_media, get_parent_dir, read_text_file,
// get_track_metadata, get_image_base64, save_track_metadata, load_m3u, save_m3u.
void register_track_file_commands(CommandTable& table);
void register_track_file_commands(CommandTable& table, const TrackFileOptions& options);
}  // namespace md
