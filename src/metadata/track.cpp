/*
 * Converts Track records to JSON and back. Reading gathers nine value pointers from an object or
 * an array, then converts them by index and throws JsonReadError at the first one that does not
 * fit. Writing has two roads, a JSON tree and direct appending to a string, which must give the
 * same text. The field order is therefore repeated in the key table, the reader and both writers,
 * and a change to one has to be made in all of them.
 */
#include "metadata/track.h"

#include "metadata/data_url.h"

#include <array>
#include <charconv>
#include <cstring>

namespace md {
namespace {

using json = nlohmann::json;

// The position of a key here is its index in from_values, so "duration" must stay fifth to arrive
// as f[4]. The same order gives the meaning of each element in the array form.
constexpr std::array<const char*, 9> kKeys = {"path",  "name",   "artist",    "album",  "duration",
                                              "cover", "lyrics", "startTime", "endTime"};

// Being noreturn lets functions with a result, such as read_opt_u64, end in this call without a
// return statement.
[[noreturn]] void invalid_type(const json& v, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

std::string read_text(const json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_opt_text(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return read_text(*v);
}

std::optional<std::uint64_t> read_opt_u64(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, so a parsed integer that gets here is
  // negative. -5 is reported as an invalid value, whereas 2.5 or a string is reported as an
  // invalid type.
  if (v->is_number_integer()) {
    throw JsonReadError("invalid value: " + describe_json_value(*v) + ", expected u64");
  }
  invalid_type(*v, "u64");
}

std::optional<double> read_opt_f64(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  // is_number() covers integers too, so a start time written as 3 reads as 3.0.
  if (!v->is_number()) invalid_type(*v, "f64");
  return v->get<double>();
}

Track from_values(const std::array<const json*, 9>& f, bool array_form) {
  Track t;
  // A null pointer means the key was absent, which differs from a JSON null: an absent path is a
  // missing field, a null one an invalid type. For the optional fields both give an empty value.
  if (f[0] == nullptr) throw JsonReadError("missing field `path`");
  t.path = read_text(*f[0]);
  if (f[1] == nullptr) throw JsonReadError("missing field `name`");
  t.name = read_text(*f[1]);
  t.artist = read_opt_text(f[2]);
  t.album = read_opt_text(f[3]);
  t.duration = read_opt_u64(f[4]);
  t.cover = read_opt_text(f[5]);
  t.lyrics = read_opt_text(f[6]);
  t.start_time = read_opt_f64(f[7]);
  t.end_time = read_opt_f64(f[8]);
  (void)array_form;
  return t;
}

}  // namespace

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float: {
      std::string s = v.dump();
      // Keeps a float recognisable as one in the message. NaN and infinities dump as "null", which
      // must not become "null.0".
      if (s.find_first_of(".eE") == std::string::npos && s != "null") s += ".0";
      return "floating point `" + s + "`";
    }
    case json::value_t::string:
      // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw
      // while the error message is still being built.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

nlohmann::ordered_json track_to_json(const Track& t) {
  // ordered_json keeps keys in insertion order, so the assignments below fix the order in the
  // output. The plain json type would sort them by name.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  auto opt = [](const auto& v) -> nlohmann::ordered_json {
    if (v) return *v;
    return nullptr;
  };
  o["path"] = t.path;
  o["name"] = t.name;
  o["artist"] = opt(t.artist);
  o["album"] = opt(t.album);
  o["duration"] = opt(t.duration);
  o["cover"] = opt(t.cover);
  o["lyrics"] = opt(t.lyrics);
  o["startTime"] = opt(t.start_time);
  o["endTime"] = opt(t.end_time);
  return o;
}

nlohmann::ordered_json tracks_to_json(const std::vector<Track>& tracks) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& t : tracks) a.push_back(track_to_json(t));
  return a;
}

Track track_from_json(const json& v) {
  // All nine pointers start as null, and a key that is not found leaves its slot that way. They
  // point into v, so they serve only while v lives; from_values copies the values out.
  std::array<const json*, 9> f{};
  if (v.is_object()) {
    for (size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) f[i] = &*it;
    }
    return from_values(f, false);
  }
  if (v.is_array()) {
    if (v.size() != kKeys.size()) {
      throw JsonReadError("invalid length " + std::to_string(v.size()) +
                          ", expected struct Track with 9 elements");
    }
    for (size_t i = 0; i < kKeys.size(); ++i) f[i] = &v[i];
    // In the array form a null name or path is a type error, not a missing field.
    if (f[0]->is_null()) invalid_type(*f[0], "a string");
    if (f[1]->is_null()) invalid_type(*f[1], "a string");
    return from_values(f, true);
  }
  invalid_type(v, "struct Track");
}

std::vector<Track> tracks_from_json(const json& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<Track> out;
  out.reserve(v.size());
  // One bad item throws, so the caller gets either the whole list or none of it.
  for (const auto& item : v) out.push_back(track_from_json(item));
  return out;
}

namespace {
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
// Subtracting 1 from a zero byte borrows and sets its top bit, while ~w drops bytes that had that
// bit already. 0x00 gives 0xFF & 0xFF & 0x80 = 0x80; 0x22 gives 0x21 & 0xDD & 0x80 = 0. The result
// is nonzero exactly when some byte of w is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// True when the text needs no escaping in JSON: printable ASCII without '"' and '\'.
bool json_plain(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Each condition turns an unwanted byte into a zero byte, except the first, which tests for
    // non-ASCII directly. Masking with 0xE0 clears control characters (0x0A becomes 0, 'A' becomes
    // 0x40), and the XOR with a repeated '"' or '\' clears matching bytes.
    if ((w & kHighs) || has_zero_byte(w & 0xE0E0E0E0E0E0E0E0ULL) || has_zero_byte(w ^ (kOnes * '"')) ||
        has_zero_byte(w ^ (kOnes * '\\')))
      return false;
  }
  // The last bytes, fewer than eight, get the same tests one at a time; the two sets of conditions
  // must agree.
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void append_string(std::string& out, std::string_view s) {
  if (json_plain(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    // Text that needs escaping goes through the library with the replace handler, so invalid UTF-8
    // turns into U+FFFD and does not throw.
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

void append_opt(std::string& out, const std::optional<std::string>& s) {
  if (s)
    append_string(out, *s);
  else
    out += "null";
}
}  // namespace

void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }

void append_track_json(std::string& out, const Track& t) { append_track_json(out, t, nullptr); }

void append_track_json(std::string& out, const Track& t, const RawCover* cover) {
  out += "{\"path\":";
  append_string(out, t.path);
  out += ",\"name\":";
  append_string(out, t.name);
  out += ",\"artist\":";
  append_opt(out, t.artist);
  out += ",\"album\":";
  append_opt(out, t.album);
  out += ",\"duration\":";
  if (t.duration) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, *t.duration);
    out.append(buf, r.ptr);
  } else {
    out += "null";
  }
  out += ",\"cover\":";
  // A given cover takes precedence, and t.cover is then not looked at.
  if (cover != nullptr) {
    // Base64 needs no escaping; only the MIME text might.
    std::string head = "data:" + cover->mime + ";base64,";
    append_string(out, head);
    // append_string closed the string with a quote. Removing it lets the Base64 text continue the
    // same JSON string, which is closed again afterwards.
    out.pop_back();
    base64_append(out, cover->data, cover->size);
    out += '"';
  } else {
    append_opt(out, t.cover);
  }
  out += ",\"lyrics\":";
  append_opt(out, t.lyrics);
  out += ",\"startTime\":";
  // Using the library's number formatting keeps the digits identical to the tree road, and a NaN
  // or infinity comes out as null there too.
  out += t.start_time ? json(*t.start_time).dump() : std::string("null");
  out += ",\"endTime\":";
  out += t.end_time ? json(*t.end_time).dump() : std::string("null");
  out += '}';
}

std::string tracks_json_text(const std::vector<Track>& tracks) {
  // An estimate to avoid regrowing and copying a buffer full of covers: 2 for the brackets, and
  // 160 per track for keys, punctuation and numbers. Escaping can exceed it, in which case the
  // string simply grows.
  std::size_t size = 2;
  for (const auto& t : tracks)
    size += 160 + t.path.size() + t.name.size() + (t.cover ? t.cover->size() : 0) + (t.lyrics ? t.lyrics->size() : 0) +
            (t.artist ? t.artist->size() : 0) + (t.album ? t.album->size() : 0);
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives "[]".
    if (i) out += ',';
    append_track_json(out, tracks[i]);
  }
  out += ']';
  return out;
}

bool is_supported_audio_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 7> kExt = {"mp3", "wav", "m4a", "ogg",
                                                           "aac", "flac", "alac"};
  // The comparison is exact, so "MP3" is refused. Acceptance does not promise a tag format: "alac"
  // passes here, while container_for_extension answers None for it.
  for (auto e : kExt)
    if (e == ext) return true;
  return false;
}

}  // namespace md
