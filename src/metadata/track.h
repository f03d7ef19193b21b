#pragma once
// The record of one playable item, as the page and the native side exchange it.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace md {

struct Track {
  std::string path;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::uint64_t> duration;  // whole seconds
  std::optional<std::string> cover;       // image data URL
  std::optional<std::string> lyrics;
  std::optional<double> start_time;  // "startTime", seconds
  std::optional<double> end_time;    // "endTime", seconds

  bool operator==(const Track&) const = default;
};

// A JSON value that does not read as the expected type. what() is the reader's message,
// e.g. "missing field `name`" or "invalid type: string \"x\", expected struct Track".
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// All nine keys in record order; none becomes null.
nlohmann::ordered_json track_to_json(const Track& t);
// An object (keys matched exactly, unknown keys ignored) or an array of exactly nine values.
Track track_from_json(const nlohmann::json& v);
std::vector<Track> tracks_from_json(const nlohmann::json& v);
nlohmann::ordered_json tracks_to_json(const std::vector<Track>& tracks);

// A cover as found in a file, before it becomes a data URL.
struct RawCover {
  std::string mime;
  std::shared_ptr<const void> owner;  // keeps the bytes alive
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The same JSON text as track_to_json(t).dump() (invalid UTF-8 replaced), written without
// building a JSON tree: a scan's answer carries every cover, so this is the fast road.
void append_track_json(std::string& out, const Track& t);
// With `cover` given, the "cover" value is its data URL, encoded straight into `out`.
void append_track_json(std::string& out, const Track& t, const RawCover* cover);
std::string tracks_json_text(const std::vector<Track>& tracks);
// A JSON string value of `s` (invalid UTF-8 replaced), as json(s).dump() writes it.
void append_json_string(std::string& out, std::string_view s);

// How the JSON reader names a value it did not expect: `string "x"`, `integer `5``,
// `floating point `2.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_json_value(const nlohmann::json& v);

// The seven audio extensions the scans and playlist readers accept; `ext` is already
// lower-cased and has no dot.
bool is_supported_audio_extension(std::string_view ext);

}  // namespace md
