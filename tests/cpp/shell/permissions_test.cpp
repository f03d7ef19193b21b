/*
 * Checks which calls a page may make into the program and how a refusal reads. The first test
 * sends a command key, calling document, window label and JSON arguments through check_call with
 * the program's own permission_table; an empty optional means allowed, a string is the refusal.
 * The second walks the table's allowed keys for their form and order, then asks key_allowed about
 * the keys the page needs. The last tries glob_match by itself on patterns with and without stars.
 */
#include <gtest/gtest.h>

#include "config/permissions.h"

namespace {

using md::config::check_call;
using md::config::permission_table;

// The plain address of the program's page; rows that add a query to it, such as
// "?window=settings", are accepted as the same document.
const char* kPage = "melodrift://app/index.html";

// One call and its expected outcome. args is JSON text, parsed just before the call, so "null"
// stands for a JSON null and not for a missing argument.
struct CallCase {
  const char* key;
  const char* document;
  const char* label;
  const char* args;
  const char* refusal;  // nullptr: allowed
};

TEST(Permissions, CallsAreCheckedByDocumentWindowKeyAndScope) {
  // Each refused row breaks one rule and meets the others, so its message shows which check
  // answered. For example, set_size from "Main" has a granted key and a proper document and fails
  // on the letter case of the label alone. When adding a row, keep the rest of it valid for the
  // same reason.
  const CallCase cases[] = {
      // What the page calls, from each of the three windows.
      {"plugin:window|set_size", kPage, "main", "{}", nullptr},
      {"plugin:window|start_dragging", "melodrift://app/index.html?window=settings", "settings", "{}", nullptr},
      {"plugin:event|listen", "melodrift://app/index.html?window=tag_editor&path=%2Fa", "tag_editor", "{}", nullptr},
      {"plugin:dialog|open", kPage, "main", "{}", nullptr},
      {"plugin:global-shortcut|is_registered", kPage, "main", "{}", nullptr},
      {"plugin:app|name", kPage, "main", "{}", nullptr},
      // Program commands need no grant, but the same document and window check.
      {"get_playback_status", kPage, "main", "null", nullptr},
      {"get_playback_status", kPage, "popup", "null", "Command get_playback_status not allowed on window popup"},
      // Other windows and other documents may call nothing.
      {"plugin:window|set_size", kPage, "Main", "{}", "Command plugin:window|set_size not allowed on window Main"},
      {"plugin:window|set_size", "https://evil.example/index.html", "main", "{}",
       "Command plugin:window|set_size not allowed: the calling page is not one of the program's own"},
      {"plugin:window|set_size", "melodrift://application/index.html", "main", "{}",
       "Command plugin:window|set_size not allowed: the calling page is not one of the program's own"},
      {"plugin:window|set_size", "about:blank", "main", "{}",
       "Command plugin:window|set_size not allowed: the calling page is not one of the program's own"},
      {"plugin:window|set_size", "", "main", "{}",
       "Command plugin:window|set_size not allowed: the calling page is not one of the program's own"},
      // Keys outside the allow-list.
      {"plugin:window|set_position", kPage, "main", "{}", "Command plugin:window|set_position not allowed"},
      {"plugin:window|set_focus", kPage, "main", "{}", "Command plugin:window|set_focus not allowed"},
      {"plugin:opener|open_path", kPage, "main", "{}", "Command plugin:opener|open_path not allowed"},
      {"plugin:sql|execute", kPage, "main", "{}", "Command plugin:sql|execute not allowed"},
      {"plugin:global-shortcut|register_all", kPage, "main", "{}", "Command plugin:global-shortcut|register_all not allowed"},
      {"plugin:os|hostname", kPage, "main", "{}", "Command plugin:os|hostname not allowed"},
      {"plugin:window|SET_SIZE", kPage, "main", "{}", "Command plugin:window|SET_SIZE not allowed"},
      {"plugin:window|set_size ", kPage, "main", "{}", "Command plugin:window|set_size  not allowed"},
      // The opener's URL scope.
      {"plugin:opener|open_url", kPage, "main", R"({"url":"https://example.com/a?b"})", nullptr},
      {"plugin:opener|open_url", kPage, "settings", R"({"url":"http://example.com"})", nullptr},
      {"plugin:opener|open_url", kPage, "settings", R"({"url":"mailto:team@example.com?subject=Hi"})", nullptr},
      {"plugin:opener|open_url", kPage, "settings", R"({"url":"tel:+123456"})", nullptr},
      {"plugin:opener|open_url", kPage, "settings", R"({"url":"https://melodrift.quillstonelabs.com/review"})",
       nullptr},
      {"plugin:opener|open_url", kPage, "main", R"({"url":"file:///etc/passwd"})",
       "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", kPage, "main", R"({"url":"HTTPS://example.com"})",
       "Not allowed to open url HTTPS://example.com"},
      {"plugin:opener|open_url", kPage, "main", R"j({"url":"javascript:alert(1)"})j",
       "Not allowed to open url javascript:alert(1)"},
      {"plugin:opener|open_url", kPage, "main", R"({"url":" https://example.com"})",
       "Not allowed to open url  https://example.com"},
      {"plugin:opener|open_url", kPage, "main", R"({"url":42})", "Not allowed to open url: no url given"},
      {"plugin:opener|open_url", kPage, "main", "{}", "Not allowed to open url: no url given"},
      {"plugin:opener|open_url", kPage, "main", "null", "Not allowed to open url: no url given"},
  };
  for (const auto& c : cases) {
    // Identifies the row on failure, since many rows share a key and differ in the window,
    // document or arguments.
    SCOPED_TRACE(std::string(c.key) + " from " + c.label + " at " + c.document + " with " + c.args);
    auto got = check_call(permission_table(), c.key, c.document, c.label, nlohmann::json::parse(c.args));
    // The whole text is compared, so rewording a refusal in check_call means changing these rows
    // too.
    if (c.refusal) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.refusal);
    } else {
      // The dereference is evaluated only when the expectation fails, which is when got holds a
      // refusal to print.
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

TEST(Permissions, EveryAllowedKeyIsAPluginKeyInByteOrderAndUnique) {
  auto keys = permission_table().allowed_keys();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(keys.empty());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // "plugin:" is 7 characters long; the bar checked next separates the plugin's name from its
    // command.
    EXPECT_EQ(keys[i].substr(0, 7), "plugin:") << keys[i];
    EXPECT_NE(keys[i].find('|'), std::string_view::npos) << keys[i];
    // The first key has no predecessor, and i - 1 would wrap around at zero.
    if (i > 0) {
      // Strictly less, so a key listed twice fails as well as one out of place. A new key has to
      // go in at its sorted position, not at the end.
      EXPECT_LT(keys[i - 1], keys[i]);  // sorted: the binary search relies on it
    }
  }
  // Everything the page's own code calls stays allowed.
  for (const char* k :
       {"plugin:window|set_size", "plugin:window|set_min_size", "plugin:window|set_max_size",
        "plugin:window|set_always_on_top", "plugin:window|start_dragging", "plugin:window|minimize",
        "plugin:window|close", "plugin:window|inner_size", "plugin:window|scale_factor", "plugin:event|emit",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save",
        "plugin:dialog|ask", "plugin:opener|open_url", "plugin:app|name", "plugin:global-shortcut|register",
        "plugin:global-shortcut|unregister_all", "plugin:global-shortcut|is_registered"}) {
    // Asks through the lookup itself, so a listed key that the search cannot reach fails here too.
    EXPECT_TRUE(permission_table().key_allowed(k)) << k;
  }
}

TEST(Permissions, GlobMatch) {
  struct G {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star stands for any run of characters, including none, and the whole text has to match. In
  // "a*b*c" against "axxbyyc" the stars take "xx" and "yy"; without the final c nothing matches.
  // "a*c" against "abcbc" needs the star to take "bcb": stopping at the first c would leave "bc"
  // over. A pattern without a star matches its own text alone, so a trailing slash is refused, and
  // letter case counts.
  const G cases[] = {
      {"https://*", "https://", true},       {"https://*", "https://a/b*c", true},
      {"https://*", "http://a", false},      {"mailto:*", "mailto:", true},
      {"*", "", true},                       {"", "", true},
      {"", "a", false},                      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},            {"a*c", "abcbc", true},
      {"**", "anything", true},              {"tel:*", "TEL:1", false},
      {"https://x.com/review", "https://x.com/review", true},
      {"https://x.com/review", "https://x.com/review/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(md::config::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

}  // namespace
