/*
 * Checks the three steps that serve a page's files from memory: turning an address into an asset
 * path, choosing a content type from that path, and finding the asset in a table. All three are
 * called directly with tables of inputs, without a web view.
 */
#include <gtest/gtest.h>

#include "config/assets.h"
#include "platform/core/scheme.h"

namespace {

using md::platform::asset_path_for_uri;
using md::platform::mime_type_for_path;

// The query and fragment are cut off and an empty path or "/" becomes "/index.html". Percent
// escapes are decoded, so "/fonts/a%20b.woff2" gives "/fonts/a b.woff2". Dot segments must be
// refused after decoding as well as before: "%2e%2e" is "..", and would pass a check made only on
// the raw text. The host must match whole, so neither "app.evil" nor "application" passes for
// "app".
TEST(Scheme, AddressesMapToAssetPaths) {
  struct C {
    const char* uri;
    const char* path;  // nullptr: no asset
  };
  const C cases[] = {
      {"melodrift://app/index.html", "/index.html"},
      {"melodrift://app/index.html?window=settings", "/index.html"},
      {"melodrift://app/index.html?window=tag_editor&path=%2Fmusic%2Fa%20b.mp3", "/index.html"},
      {"melodrift://app/index.html#top", "/index.html"},
      {"melodrift://app/", "/index.html"},
      {"melodrift://app", "/index.html"},
      {"melodrift://app?window=settings", "/index.html"},
      {"melodrift://app/assets/index-DiHPzK5g.js", "/assets/index-DiHPzK5g.js"},
      {"melodrift://app/fonts/a%20b.woff2", "/fonts/a b.woff2"},
      {"MELODRIFT://APP/index.html", "/index.html"},  // scheme and host compare without case
      {"melodrift://app/Index.html", "/Index.html"},  // the path does not
      // Not ours.
      {"melodrift://other/index.html", nullptr},
      {"melodrift://app.evil/index.html", nullptr},
      {"melodrift://application/index.html", nullptr},
      {"https://app/index.html", nullptr},
      {"file:///index.html", nullptr},
      {"", nullptr},
      // Paths that cannot name an asset.
      {"melodrift://app/../index.html", nullptr},
      {"melodrift://app/assets/%2e%2e/index.html", nullptr},
      {"melodrift://app/./index.html", nullptr},
      {"melodrift://app/index.html%00.js", nullptr},
      {"melodrift://app/bad%zz", nullptr},
      {"melodrift://app/bad%4", nullptr},
      {"melodrift://app/bad%", nullptr},
  };
  for (const auto& c : cases) {
    auto got = asset_path_for_uri(c.uri);
    if (c.path) {
      ASSERT_TRUE(got.has_value()) << c.uri;
      EXPECT_EQ(*got, c.path) << c.uri;
    } else {
      // An unwanted result is printed beside the address; value_or keeps the message valid when
      // there is none.
      EXPECT_FALSE(got.has_value()) << c.uri << " -> " << got.value_or("");
    }
  }
}

// Only the last extension of the last path segment counts, without regard to case. "/dir.js/file"
// has its dot in a folder name, "/.hidden" has no name before the dot, and "/archive.tar.gz" is
// judged by "gz", which has no type here; all three fall back to the general binary type.
TEST(Scheme, ContentTypeFollowsTheExtension) {
  struct C {
    const char* path;
    const char* type;
  };
  const C cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DiHPzK5g.js", "text/javascript"},
      {"/assets/index-D4lcaLBD.css", "text/css"},
      {"/melodrift.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/LOGO.PNG", "image/png"},
      {"/a/photo.JPeG", "image/jpeg"},
      {"/fonts/inter-latin-400.woff2", "font/woff2"},
      {"/fonts/x.woff", "font/woff"},
      {"/data.json", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
}

TEST(Scheme, AssetLookupIsExact) {
  static const unsigned char a[] = "A", b[] = "B", c[] = "C";
  // One path is the beginning of the next, so a lookup that compared only prefixes could return
  // the wrong row.
  const md::EmbeddedAsset table[] = {
      {"/assets/x.js", a, 1},
      {"/index.html", b, 1},
      {"/index.html.bak", c, 1},
  };
  // Compares addresses: the result must point into the given table, not at a copy.
  EXPECT_EQ(md::find_asset_in(table, "/index.html"), &table[1]);
  EXPECT_EQ(md::find_asset_in(table, "/assets/x.js"), &table[0]);
  EXPECT_EQ(md::find_asset_in(table, "/index.htm"), nullptr);
  EXPECT_EQ(md::find_asset_in(table, "/index.html "), nullptr);
  EXPECT_EQ(md::find_asset_in(table, "index.html"), nullptr);
  EXPECT_EQ(md::find_asset_in({}, "/index.html"), nullptr);
}

}  // namespace
