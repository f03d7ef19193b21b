/*
 * Splits playlist text into entries and turns CUE times into numbers. The three readers walk the
 * same trimmed lines: M3U filters them, PLS collects them by number before pairing files with
 * titles, and CUE carries the sheet's state from line to line and records it at each index. All
 * state is local to a call, so calls do not affect one another.
 */
#include "metadata/playlist_parse.h"

#include <cmath>
#include <map>

#include "metadata/text.h"

namespace md {

std::vector<std::string> m3u_entries(std::string_view text) {
  std::vector<std::string> out;
  // front() needs a non-empty line, so this relies on playlist_lines yielding no empty ones.
  for (auto line : playlist_lines(text))
    if (line.front() != '#') out.emplace_back(line);
  return out;
}

std::vector<PlsEntry> pls_entries(std::string_view text) {
  // Gathering both kinds first lets a title stand before or after its file. A title whose number
  // has no file is dropped at the end.
  std::map<std::uint32_t, std::string> files, titles;
  for (auto line : playlist_lines(text)) {
    if (line.front() == '[') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = to_lower(line.substr(0, eq));
    // Only the first '=' splits, so a file name may contain more of them. The value keeps its
    // case; only the key is lower-cased.
    std::string_view value = line.substr(eq + 1);
    std::map<std::uint32_t, std::string>* target = nullptr;
    std::string_view rest;
    // The size test demands something after the word. Other keys, such as "NumberOfEntries", are
    // skipped.
    if (key.size() > 4 && key.starts_with("file")) {
      target = &files;
      rest = std::string_view(key).substr(4);
    } else if (key.size() > 5 && key.starts_with("title")) {
      target = &titles;
      rest = std::string_view(key).substr(5);
    } else {
      continue;
    }
    if (auto n = parse_u32(rest)) (*target)[*n] = std::string(value);
  }
  std::vector<PlsEntry> out;
  out.reserve(files.size());
  for (auto& [n, file] : files) {
    PlsEntry e{n, std::move(file), std::nullopt};
    if (auto it = titles.find(n); it != titles.end()) e.title = it->second;
    out.push_back(std::move(e));
  }
  return out;
}

// "03:25:45" gives 3 * 60 + 25 + 45 / 75 = 205.6.
double cue_time(std::string_view text) {
  std::string_view parts[3];
  std::size_t count = 0, pos = 0;
  for (;;) {
    auto colon = text.find(':', pos);
    std::string_view part = text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    // Must come before the store: a fourth part would land outside the array.
    if (count == 3) return 0;
    parts[count++] = part;
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (count != 3) return 0;
  auto num = [](std::string_view s) { return parse_decimal_double(s).value_or(0.0); };
  return (num(parts[0]) * 60 + num(parts[1])) + num(parts[2]) / 75;
}

std::uint64_t whole_seconds(double s) {
  if (!(s > 0)) return 0;  // negative or NaN
  // The limit is 2^64. Converting a double that large to the integer type is undefined, so it is
  // caught before the cast.
  if (s >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(s);
}

namespace {
// The rest of the line trimmed, then stripped of every '"' at either end.
std::string cue_value(std::string_view rest) {
  // Outer white space has to go first, or it would hide the quotes. Spaces inside the quotes stay.
  rest = trim_white_space(rest);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

std::vector<CueIndex> cue_indexes(std::string_view text) {
  std::optional<std::string> album_performer, album_title, track_performer, track_title;
  std::uint32_t track_number = 0;
  std::string current_file;
  std::vector<CueIndex> out;
  for (auto line : playlist_lines(text)) {
    if (line.size() < 5) continue;
    if (line.starts_with("FILE ")) {
      auto q1 = line.find('"');
      auto q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
      // Text between the first two quotes is taken whole, so names may hold spaces. With fewer
      // than two quotes the first word after "FILE " counts.
      if (q2 != std::string_view::npos)
        current_file = std::string(line.substr(q1 + 1, q2 - q1 - 1));
      else
        current_file = std::string(first_word(line.substr(5)));
    } else if (line.starts_with("PERFORMER ")) {
      (track_number > 0 ? track_performer : album_performer) = cue_value(line.substr(10));
    } else if (line.starts_with("TITLE ")) {
      (track_number > 0 ? track_title : album_title) = cue_value(line.substr(6));
    } else if (line.starts_with("TRACK ")) {
      // Counts TRACK lines and ignores the number written there: a sheet opening with "TRACK 05"
      // yields "Track 1" if untitled. The resets keep one track's title and performer from passing
      // to the next.
      ++track_number;
      track_title.reset();
      track_performer.reset();
    } else if (line.starts_with("INDEX 01 ")) {
      CueIndex e;
      // The state is copied here, so a TITLE or PERFORMER after the index line no longer reaches
      // this entry.
      e.file = current_file;
      e.name = track_title ? *track_title : "Track " + decimal(track_number);
      e.artist = track_performer ? track_performer : album_performer;
      e.album = album_title;
      e.start = cue_time(trim_white_space(line.substr(9)));
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace md
