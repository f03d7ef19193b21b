#pragma once
// The M3U, PLS and CUE readers as pure functions over the playlist's text: they say
// which entries a playlist names and how, and know nothing of files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md {

// Every line that is not a '#' comment or directive, trimmed, in file order.
std::vector<std::string> m3u_entries(std::string_view text);

struct PlsEntry {
  std::uint32_t number = 0;
  std::string file;                  // the value after "FileN=", unchanged
  std::optional<std::string> title;  // from "TitleN=", when there is one
};
// The entries by ascending number; a later line of the same number wins.
std::vector<PlsEntry> pls_entries(std::string_view text);

struct CueIndex {
  std::string file;  // the FILE in force, as written
  std::string name;  // the TITLE of the track, else "Track N"
  std::optional<std::string> artist;  // the track's PERFORMER, else the sheet's
  std::optional<std::string> album;   // the sheet's TITLE
  double start = 0;                   // seconds
};
// One entry per "INDEX 01 " line, with the sheet's state at that line.
std::vector<CueIndex> cue_indexes(std::string_view text);

// mm:ss:ff as seconds (ff in 75ths); each part a decimal number, an unreadable part 0;
// any other number of parts gives 0.
double cue_time(std::string_view text);

// A time span as whole seconds: truncated, negative and NaN giving 0, saturating above.
std::uint64_t whole_seconds(double seconds);

}  // namespace md
