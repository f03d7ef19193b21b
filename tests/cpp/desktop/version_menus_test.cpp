/*
 * Compares the version JSON and the three context menus with exact expected values. The builders
 * return plain lists of MenuEntry, so neither a shell nor a window is needed. Entries are compared
 * by position with id, label, enabled and checked state and accelerator. The ids are a contract
 * with parse_menu_id: if one changes here without the other, the item does nothing when chosen.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/system/menus.h"
#include "commands/system/version.h"

namespace md::system {
namespace {

using Kind = MenuEntry::Kind;

// Without a configured version the built-in 0.9.3 is used, but an empty one is kept as it is. The
// dumped text is compared, so key order and spacing count too.
TEST(VersionInfo, ThreeTextsInKeyOrder) {
  struct Case {
    std::optional<std::string> configured;
    std::string version;
  } cases[] = {{"0.9.3", "0.9.3"}, {"2.0.0-beta", "2.0.0-beta"}, {std::nullopt, "0.9.3"}, {"", ""}};
  for (const auto& c : cases) {
    std::string want = R"({"build":"117","build_date":"2026-03-15","version":")" + c.version + "\"}";
    EXPECT_EQ(app_version_info(c.configured).dump(), want);
  }
}

TEST(ContextMenus, WindowMenuFollowsTheFlags) {
  // All four combinations are tried, so two flags that were swapped or tied together would show.
  for (bool on_top : {false, true})
    for (bool compact : {false, true}) {
      auto m = window_menu(on_top, compact);
      ASSERT_EQ(m.size(), 6u);
      EXPECT_EQ(m[0], (MenuEntry{Kind::Check, "always_on_top", "Always on Top", true, on_top, "CmdOrCtrl+T"}));
      EXPECT_EQ(m[1], (MenuEntry{Kind::Check, "compact_mode", "Compact Mode", true, compact, std::nullopt}));
      EXPECT_EQ(m[2], (MenuEntry{Kind::Item, "settings", "Settings", true, false, "CmdOrCtrl+,"}));
      EXPECT_EQ(m[3].kind, Kind::Separator);
      EXPECT_EQ(m[4], (MenuEntry{Kind::Item, "minimize", "Minimize", true, false, std::nullopt}));
      EXPECT_EQ(m[5], (MenuEntry{Kind::Item, "close", "Close", true, false, std::nullopt}));
    }
}

// The header shows index + 1 while the ids keep the index itself: 41 gives "42 " before the name
// and ids ending in 41. The sum is unsigned, so the largest index wraps to 0 in the header. Spaces
// and the ampersand in a name are left alone.
TEST(ContextMenus, TrackMenuHeaderCountsFromOneIdsCarryTheIndex) {
  struct Case {
    std::uint64_t index;
    std::string name, header, suffix;
  } cases[] = {
      {0, "Intro", "1 Intro", "0"},
      {41, "  A & B é  ", "42   A & B é  ", "41"},
      {7, "", "8 ", "7"},
      {UINT64_MAX, "Last", "0 Last", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto m = track_menu(c.index, c.name);
    ASSERT_EQ(m.size(), 9u);
    // Disabled, and with an id that parse_menu_id turns into no action.
    EXPECT_EQ(m[0], (MenuEntry{Kind::Item, "no_op", c.header, false, false, std::nullopt}));
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<Kind> kinds;
    for (auto& e : m) {
      kinds.push_back(e.kind);
      // Leaves out separators and the header, so items holds just the entries that can be chosen.
      if (e.kind == Kind::Item && e.id != "no_op") {
        items.push_back({e.id, e.label});
        EXPECT_TRUE(e.enabled);
        EXPECT_FALSE(e.accelerator);
      }
    }
    // The kinds are compared apart from the items, as this is what fixes the separators at
    // positions 1, 4 and 7.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Item, Kind::Separator, Kind::Item, Kind::Item, Kind::Separator,
                                        Kind::Item, Kind::Item, Kind::Separator, Kind::Item}));
    const std::string& n = c.suffix;
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"track:play:" + n, "Play"},
                                                                        {"track:play_next:" + n, "Play Next"},
                                                                        {"track:reveal:" + n, "Show in File Manager"},
                                                                        {"track:edit:" + n, "Edit Tags..."},
                                                                        {"track:remove:" + n, "Remove from Playlist"}}));
  }
}

TEST(ContextMenus, PlaylistMenu) {
  auto m = playlist_menu();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0], (MenuEntry{Kind::Item, "playlist:add", "Add Tracks...", true, false, std::nullopt}));
  EXPECT_EQ(m[1], (MenuEntry{Kind::Item, "playlist:load", "Load Playlist File...", true, false, std::nullopt}));
  EXPECT_EQ(m[2].kind, Kind::Separator);
  // The one entry that empties the list stands apart, behind the separator.
  EXPECT_EQ(m[3], (MenuEntry{Kind::Item, "playlist:clear", "Clear Playlist", true, false, std::nullopt}));
}

}  // namespace
}  // namespace md::system
