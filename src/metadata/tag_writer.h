#pragma once
// Writing an edited Track back into its audio file: MP3 frame by frame as ID3v2.4, other
// files through their container's primary tag. The tags are written into a copy, which is
// read back (title, length, the audio bytes) before it takes the file's place as
// atomic_file.h describes, so a failed save leaves the file as it was.
#include <string_view>

#include "metadata/track.h"

namespace md {

inline constexpr const char* kNoValidTag = "Could not find or create a valid tag for this file.";

// Writes name (always), artist, album, lyrics and cover (when present) and refreshes a
// lyrics file beside the audio file when one exists. Throws FileError.
void write_track_metadata(std::string_view path, const Track& update);

}  // namespace md
