#pragma once
// Building a Track from one audio file: the ID3v2 frames of an MP3 file, the primary tag
// and audio properties of its container, and a lyrics file beside it, in that order of
// precedence. Never fails; keeps no state, so calls for different paths may run at once.
#include <string>
#include <string_view>
#include <vector>

#include "metadata/track.h"

namespace md {

Track read_track_metadata(std::string_view path);

// As above, but with raw_cover given the cover goes there instead of into `cover`, for a
// writer that encodes it straight into its output.
Track read_track_metadata(std::string_view path, std::optional<RawCover>* raw_cover);

// What a caller that listed the folder already knows, to spare system calls.
struct ReadHints {
  bool known_regular = false;    // the path was just found to be a regular file
  bool no_lyrics_file = false;   // the folder listing holds no sibling lyrics file
};
Track read_track_metadata(std::string_view path, std::optional<RawCover>* raw_cover, const ReadHints& hints);

// Lyrics candidates in collection order; none gives nothing.
enum class LyricOrder {
  TimedThenLongest,  // ID3v2 frames: timed ("[00:" or "[01:") first, then longer first
  LongestFirst,      // container items: longer first
};
std::optional<std::string> pick_lyrics(std::vector<std::string> candidates, LyricOrder order);

bool is_timed_lyrics(std::string_view text);

}  // namespace md
