/*
 * Follows a menu item's id to its effect: parse_menu_index reads the number, parse_menu_id turns
 * the id into a MenuAction, and handle_menu_event carries that out. The two parsers are checked
 * with tables, the handler by the events and window requests FakeApp records. An event's payload
 * is JSON text: null, the track index or the new on-top flag. Reveal is the one action whose event
 * has to be waited for.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "lib/menu_events.h"

namespace md {
namespace {

using K = MenuAction::Kind;
using testing::Emitted;
using testing::FakeApp;

// One leading plus and leading zeros are accepted. The limit is exact: 18446744073709551615 is the
// largest 64-bit value, and the next number is refused instead of wrapping to 0. Both refused
// numbers have 20 digits like the maximum, so counting digits would not be enough.
TEST(MenuIndex, ReadsUnsignedDecimalsBelowTwoToThe64) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"-1", std::nullopt},
      {"3a", std::nullopt},
      {" 3", std::nullopt},
      {"٣", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_menu_index(c.text), c.want) << c.text;
}

TEST(MenuIds, FirstFormDecidesAndMalformedIdsDoNothing) {
  struct Case {
    const char* id;
    // A default MenuAction, written {}, means that the id does nothing. Kind, event name and index
    // are all compared; minimize and close carry an empty name because they emit no event.
    MenuAction want;
  } cases[] = {
      {"playlist:add", {K::Emit, "playlist-action-add", 0}},
      {"playlist:load", {K::Emit, "playlist-action-load", 0}},
      {"playlist:clear", {K::Emit, "playlist-action-clear", 0}},
      {"playlist:Add", {}},
      {"playlist:", {}},
      {"playlist:add:1", {}},
      {"track:play:+3", {K::EmitIndex, "track-action-play", 3}},
      {"track:play:0", {K::EmitIndex, "track-action-play", 0}},
      {"track:play_next:41", {K::EmitIndex, "track-action-play-next", 41}},
      {"track:edit:2", {K::EmitIndex, "track-action-edit", 2}},
      {"track:remove:9", {K::EmitIndex, "track-action-remove", 9}},
      {"track:reveal:5", {K::Reveal, "track-action-reveal", 5}},
      {"track:play:-1", {}},
      {"track:play:", {}},
      {"track:play:3:4", {}},
      {"track:PLAY:3", {}},
      {"track:play:18446744073709551616", {}},
      {"track:", {}},
      {"track:close", {}},  // a track id is never tried as a word
      {"Track:play:1", {}},
      {"always_on_top", {K::AlwaysOnTop, "menu-always-on-top", 0}},
      {"compact_mode", {K::Emit, "menu-compact-mode", 0}},
      {"settings", {K::Emit, "menu-settings", 0}},
      {"minimize", {K::Minimize, "", 0}},
      {"close", {K::Close, "", 0}},
      {"Close", {}},
      {"no_op", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_menu_id(c.id), c.want) << c.id;
}

TEST(MenuEvents, EmitsTheEventsWithTheirPayloads) {
  auto app = std::make_shared<FakeApp>();
  handle_menu_event(app, "playlist:clear");
  handle_menu_event(app, "track:play:+3");
  handle_menu_event(app, "settings");
  handle_menu_event(app, "no_op");
  handle_menu_event(app, "track:play:-1");
  // The payload comes from the parsed number and not from the id's text, so "+3" arrives as 3. The
  // last two ids leave no trace.
  EXPECT_EQ(app->events(), (std::vector<Emitted>{{"playlist-action-clear", "null"},
                                                 {"track-action-play", "3"},
                                                 {"menu-settings", "null"}}));
}

TEST(MenuEvents, RevealArrivesFromItsOwnThread) {
  auto app = std::make_shared<FakeApp>();
  // The largest index shows that all 64 bits survive; passed through a double it would come out as
  // 18446744073709551616.
  handle_menu_event(app, "track:reveal:18446744073709551615");
  // Without the wait the comparison could run before the other thread has emitted. A timeout ends
  // the test here.
  ASSERT_TRUE(app->wait_for_events(1));
  EXPECT_EQ(app->events(), (std::vector<Emitted>{{"track-action-reveal", "18446744073709551615"}}));
}

TEST(MenuEvents, AlwaysOnTopInvertsTheWindowsRealState) {
  auto app = std::make_shared<FakeApp>();
  auto main = app->add("main");
  main->on_top = false;
  handle_menu_event(app, "always_on_top");
  // The fake keeps the state the first call set, so the same id now reads true and asks for false.
  // The event carries the new state, not the old one.
  handle_menu_event(app, "always_on_top");
  EXPECT_EQ(main->actions(), (std::vector<std::string>{"set_always_on_top:true", "set_always_on_top:false"}));
  EXPECT_EQ(app->events(), (std::vector<Emitted>{{"menu-always-on-top", "true"}, {"menu-always-on-top", "false"}}));

  // A query that fails counts as not on top.
  auto app2 = std::make_shared<FakeApp>();
  auto main2 = app2->add("main");
  // This answer stays empty even after the set, so the event's true has to come from the value
  // requested and not from a second query.
  main2->on_top = std::nullopt;
  handle_menu_event(app2, "always_on_top");
  EXPECT_EQ(main2->actions(), (std::vector<std::string>{"set_always_on_top:true"}));
  EXPECT_EQ(app2->events(), (std::vector<Emitted>{{"menu-always-on-top", "true"}}));
}

TEST(MenuEvents, WindowWordsActOnMainWhicheverWindowShowedTheMenu) {
  auto app = std::make_shared<FakeApp>();
  auto main = app->add("main");
  auto settings = app->add("settings");
  handle_menu_event(app, "minimize");
  handle_menu_event(app, "close");
  EXPECT_EQ(main->actions(), (std::vector<std::string>{"minimize", "close"}));
  EXPECT_TRUE(settings->actions().empty());
  EXPECT_TRUE(app->events().empty());

  // Without "main" nothing happens and nothing breaks.
  auto empty = std::make_shared<FakeApp>();
  // No window means no state to invert, so the event is left out as well.
  handle_menu_event(empty, "always_on_top");
  handle_menu_event(empty, "close");
  EXPECT_TRUE(empty->events().empty());
}

}  // namespace
}  // namespace md
