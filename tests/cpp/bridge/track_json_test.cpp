/*
 * Pins down the JSON form of a Track in both directions, and which file extensions count as
 * supported audio. Writing uses a fixed key order with null for unset fields. Reading takes an
 * object or a nine-element array and reports failures through JsonReadError, whose exact text is
 * compared.
 */
#include <gtest/gtest.h>

#include "metadata/track.h"

using md::Track;
using nlohmann::json;

TEST(TrackJson, WritesAllNineKeysInOrderWithNulls) {
  Track t{.path = "/m/a.mp3", .name = "A"};
  t.duration = 212;
  t.start_time = 1.5;
  EXPECT_EQ(md::track_to_json(t).dump(),
            R"({"path":"/m/a.mp3","name":"A","artist":null,"album":null,"duration":212,)"
            R"("cover":null,"lyrics":null,"startTime":1.5,"endTime":null})");
}

TEST(TrackJson, ObjectAndArrayFormsReadTheSame) {
  // The object leaves out some keys and carries an unknown "id"; the array gives each value by
  // position, with startTime eighth. The integer 2 reads as 2.0.
  Track obj = md::track_from_json(json::parse(
      R"({"path":"p","name":"n","artist":null,"id":"uuid-1","duration":3,"startTime":2})"));
  Track arr = md::track_from_json(json::parse(R"(["p","n",null,null,3,null,null,2,null])"));
  EXPECT_EQ(obj, arr);
  EXPECT_FALSE(obj.artist.has_value());
  EXPECT_FALSE(obj.album.has_value());
  ASSERT_TRUE(obj.start_time.has_value());
  EXPECT_DOUBLE_EQ(*obj.start_time, 2.0);
}

TEST(TrackJson, ReadFailuresCarryTheReadersMessage) {
  struct Case {
    const char* input;
    const char* message;
  };
  // A duration must be a non-negative integer: 2.5 fails by type, -1 by value. Arrays of 2 and of
  // 10 both fail, as the length must be exactly 9.
  const Case cases[] = {
      {R"({"path":"p"})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `path`"},
      {R"({"path":"p","name":"n","duration":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"path":"p","name":"n","duration":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"p","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"path":"p","name":"n","startTime":"x"})", "invalid type: string \"x\", expected f64"},
      {R"("just text")", "invalid type: string \"just text\", expected struct Track"},
      {R"(true)", "invalid type: boolean `true`, expected struct Track"},
      {R"(["p","n"])", "invalid length 2, expected struct Track with 9 elements"},
      {R"(["p","n",null,null,null,null,null,null,null,null])",
       "invalid length 10, expected struct Track with 9 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      md::track_from_json(json::parse(c.input));
      // Reached only when nothing was thrown; without it, accepted bad input would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const md::JsonReadError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TrackJson, SupportedExtensions) {
  struct Case {
    const char* ext;
    bool ok;
  };
  // The match is case-sensitive and expects the extension without its dot.
  const Case cases[] = {{"mp3", true}, {"alac", true}, {"flac", true}, {"MP3", false},
                        {"", false},   {"opus", false}, {"m4a", true},  {".mp3", false}};
  for (const auto& c : cases) EXPECT_EQ(md::is_supported_audio_extension(c.ext), c.ok) << c.ext;
}
