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

// Lyrics candidates in collection order; none gives nothing.
enum class LyricOrder {
  TimedThenLongest,  // ID3v2 frames: timed ("[00:" or "[01:") first, then longer first
  LongestFirst,      // container items: longer first
};
std::optional<std::string> pick_lyrics(std::vector<std::string> candidates, LyricOrder order);

bool is_timed_lyrics(std::string_view text);

}  // namespace md
