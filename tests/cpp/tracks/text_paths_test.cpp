/*
 * Checks the metadata library's text, path and serialising helpers against fixed byte-level
 * expectations, so a change in any edge case shows up as an exact mismatch. Most path cases sit in
 * tables whose rows go through one shared loop, with the input printed on failure. Two tests take
 * their expected value from a second implementation instead: the JSON text is held against a
 * dumped JSON tree, and the base64 encoder against a simple loop. Non-ASCII input is spelled as
 * hex escapes, which fixes the exact bytes, malformed sequences included.
 */
#include <gtest/gtest.h>

#include "metadata/paths.h"
#include "metadata/text.h"
#include "metadata/track.h"

namespace md {
namespace {

TEST(Text, LowerCaseIsTheFullUnicodeMapping) {
  EXPECT_EQ(to_lower("ABC.Mp3"), "abc.mp3");
  EXPECT_EQ(to_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");    // ÉTÉ
  // Two bytes become three here, so the result can be longer than the input and lowering in place
  // would not do.
  EXPECT_EQ(to_lower("\xc4\xb0"), "i\xcc\x87");                      // İ -> i + combining dot
  // Sigma lowers by its position in the word, so mapping one code point at a time would give the
  // ordinary form.
  EXPECT_EQ(to_lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");       // ΟΣ -> ος (final sigma)
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n a b \x0b\x0c"), "a b");
  EXPECT_EQ(trim_white_space("\xe3\x80\x80x\xc2\xa0"), "x");         // ideographic space, NBSP
  EXPECT_EQ(trim_white_space("\xef\xbb\xbfx"), "\xef\xbb\xbfx");     // a BOM is no white space
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");     // nor a zero-width space
  EXPECT_EQ(trim_white_space("\xff "), "\xff");                      // invalid bytes stay
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x8e\xb5 \xe6\x97\xa5"));
  // In order: an overlong slash, a surrogate, a value above U+10FFFF, a cut-off sequence, a stray
  // continuation byte after eight ASCII bytes, and a byte UTF-8 never uses.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x97", "abcdefgh\x80", "\xff"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Text, NumbersIgnoreTheLocale) {
  EXPECT_EQ(parse_decimal_double("37"), 37.0);
  EXPECT_EQ(parse_decimal_double("+1.5"), 1.5);
  EXPECT_EQ(parse_decimal_double("-2e1"), -20.0);
  EXPECT_EQ(parse_decimal_double(".5"), 0.5);
  // Out of range still counts as parsed: overflow gives infinity and underflow zero, while
  // malformed text gives no value.
  EXPECT_EQ(parse_decimal_double("1e999"), HUGE_VAL);
  EXPECT_EQ(parse_decimal_double("1e-999"), 0.0);
  for (const char* bad : {"", "xx", "1,5", " 1", "1 ", "0x10", "+-1", "1e"})
    EXPECT_FALSE(parse_decimal_double(bad).has_value()) << bad;
  // Leading zeros do not switch to octal, which would make this 34.
  EXPECT_EQ(parse_u32("+0042"), 42u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"4294967296", "", "+", "-1", "1a", " 1"}) EXPECT_FALSE(parse_u32(bad)) << bad;
}

TEST(Paths, LastComponentStemAndExtension) {
  struct Case {
    const char* path;
    const char* name;  // default track name
    const char* ext;   // lower-cased extension
    const char* lrc;   // sibling lyrics path, "" for none
  };
  // A leading dot starts a name, not an extension, and only the last dot splits, so "A.Tar.MP3"
  // keeps "A.Tar". A trailing "/" or "/." is skipped, but ".." and the root have no usable name.
  const Case cases[] = {
      {"/Music/a.mp3", "a", "mp3", "/Music/a.lrc"},
      {"/Music/A.Tar.MP3", "A.Tar", "mp3", "/Music/A.Tar.lrc"},
      {"/Music/.mp3", ".mp3", "", "/Music/.mp3.lrc"},
      {"/Music/noext", "noext", "", "/Music/noext.lrc"},
      {"/Music/dot.", "dot", "", "/Music/dot.lrc"},
      {"/Music/x.mp3/", "x", "mp3", "/Music/x.lrc"},
      {"/Music/x.mp3/.", "x", "mp3", "/Music/x.lrc"},
      {"/Music/..", "Unknown", "", ""},
      {"/", "Unknown", "", ""},
      {"", "Unknown", "", ""},
      {"a.FLAC", "a", "flac", "a.lrc"},
      {"/m/\xc3\x89.\xc3\x89", "\xc3\x89", "\xc3\xa9", "/m/\xc3\x89.lrc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_track_name(c.path), c.name) << c.path;
    EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
    auto lrc = sibling_lrc_path(c.path);
    EXPECT_EQ(lrc.value_or(""), c.lrc) << c.path;
  }
}

TEST(Paths, ResolveEntries) {
  EXPECT_EQ(resolve_entry("/Lists", "music/a.mp3"), "/Lists/music/a.mp3");
  EXPECT_EQ(resolve_entry("/Lists/", "a.mp3"), "/Lists/a.mp3");
  EXPECT_EQ(resolve_entry("/Lists", "/abs/a.mp3"), "/abs/a.mp3");
  // The join is textual: ".." stays in the result.
  EXPECT_EQ(resolve_entry("/Lists", "../b.mp3"), "/Lists/../b.mp3");
  EXPECT_EQ(resolve_entry("", "a.mp3"), "a.mp3");
  EXPECT_EQ(resolve_entry("/Lists", " a.mp3"), "/Lists/ a.mp3");
}

TEST(Paths, RelativeToFolder) {
  struct Case {
    const char* path;
    const char* base;
    const char* result;  // nullptr for none
  };
  const Case cases[] = {
      {"/Lists/a.mp3", "/Lists", "a.mp3"},
      {"/Music/b.mp3", "/Lists", "../Music/b.mp3"},
      {"/c.mp3", "/Lists/sub", "../../c.mp3"},
      {"rel/d.mp3", "/Lists", nullptr},
      {"/abs.mp3", "rel", "/abs.mp3"},
      {"rel/d.mp3", "", "rel/d.mp3"},
      {"a/b.mp3", "a/c", "../b.mp3"},
      {"x.mp3", "..", nullptr},
      {"/Lists", "/Lists", ""},
      {"/Lists//x//y.mp3", "/Lists/", "x/y.mp3"},
      {"/a/./b.mp3", "/a", "b.mp3"},
  };
  for (const auto& c : cases) {
    auto r = relative_to_folder(c.path, c.base);
    // No result and an empty result differ: a folder relative to itself gives "", so nullptr marks
    // the rows without an answer.
    if (c.result == nullptr)
      EXPECT_FALSE(r.has_value()) << c.path << " from " << c.base << " gave " << r.value_or("");
    else
      EXPECT_EQ(r.value_or("<none>"), c.result) << c.path << " from " << c.base;
  }
}

TEST(TrackJsonText, MatchesTheJsonTree) {
  Track a{.path = "/m/\"q\"\\x.mp3", .name = "tab\there\x01"};
  a.artist = "caf\xc3\xa9 \xf0\x9f\x8e\xb5";
  // The lone 0xff is invalid UTF-8; the replace handler below substitutes U+FFFD where the default
  // one would throw.
  a.album = "bad \xff byte";
  a.duration = 18446744073709551615ull;
  a.cover = "data:image/png;base64,QUJD";
  a.lyrics = "[00:01]line\nline two";
  a.start_time = 210.49333333333334;
  a.end_time = 0.0;
  Track b{.path = "p", .name = ""};
  std::vector<Track> list{a, b};
  // Compared as whole strings, so key order, escaping and number formatting must all agree.
  EXPECT_EQ(tracks_json_text(list),
            tracks_to_json(list).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  EXPECT_EQ(tracks_json_text({}), "[]");
}

}  // namespace
}  // namespace md

#include "metadata/data_url.h"

namespace md {
namespace {

// A plain encoder to hold the fast one against, over every tail and block length.
std::string reference_base64(const std::vector<std::uint8_t>& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    // Three bytes form one 24-bit number, read back as four 6-bit indexes: 77, 97, 110 give 19,
    // 22, 5, 46, or "TWFu". A lone 77 gives "TQ==".
    std::uint32_t n = b[i] << 16;
    if (i + 1 < b.size()) n |= b[i + 1] << 8;
    if (i + 2 < b.size()) n |= b[i + 2];
    out += a[n >> 18];
    out += a[(n >> 12) & 63];
    out += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < b.size() ? a[n & 63] : '=';
  }
  return out;
}

TEST(Base64Fast, MatchesThePlainEncoder) {
  std::uint32_t x = 7;
  for (std::size_t n : {0, 1, 2, 3, 23, 24, 27, 28, 29, 52, 100, 3071, 3072, 3073, 4096, 30000, 30001, 30002}) {
    std::vector<std::uint8_t> b(n);
    // Unsigned wraparound is well defined and the seed is fixed, so each run tests the same bytes.
    for (auto& v : b) v = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    ASSERT_EQ(base64_encode(b), reference_base64(b)) << n;
    std::string appended = "prefix";
    base64_append(appended, b.data(), b.size());
    EXPECT_EQ(appended, "prefix" + reference_base64(b));
  }
  std::vector<std::uint8_t> all(256 * 3);
  // Each value fills a whole triple, so all 256 values appear in all three positions.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i / 3);
  EXPECT_EQ(base64_encode(all), reference_base64(all));
}

}  // namespace
}  // namespace md
