/*
 * These tests drive the window helpers through a FakeApp that records created window specs,
 * emitted events and the requests each fake window receives. The pure parts, percent encoding and
 * the choice of the next window, are checked from tables of inputs and results. The stateful tests
 * call an opener twice on one app and compare what the second call adds: no new window, but
 * actions on the existing one. When creation fails, the app's error text has to come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "lib/windows.h"

namespace md {
namespace {

using testing::Emitted;
using testing::FakeApp;

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherInUpperCaseHex) {
  // Encoding works on bytes, not characters: ü is two UTF-8 bytes and becomes %C3%BC. The row with
  // a zero byte passes an explicit length, because a plain literal would end at that byte.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"C:\\Music\\a b.mp3", "C%3A%5CMusic%5Ca%20b.mp3"},
      {"/home/u/Frühling.flac", "%2Fhome%2Fu%2FFr%C3%BChling.flac"},
      {"a&b=c?d#e%f+g", "a%26b%3Dc%3Fd%23e%25f%2Bg"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// The order is that of the sorted labels, main, settings, tag_editor, whatever order the input
// has. With settings focused the target is tag_editor; with tag_editor focused it wraps to main.
// If no focus is known the first label wins, and fewer than two windows give no target.
TEST(CycleWindows, TargetFollowsTheFocusedLabelInByteOrder) {
  struct Case {
    std::vector<LabelFocus> windows;
    std::optional<std::string> want;
  } cases[] = {
      {{{"main", true}}, std::nullopt},
      {{}, std::nullopt},
      {{{"tag_editor", true}, {"main", false}}, "main"},
      {{{"main", true}, {"tag_editor", false}}, "tag_editor"},
      {{{"tag_editor", false}, {"settings", false}, {"main", false}}, "main"},
      {{{"tag_editor", false}, {"settings", true}, {"main", false}}, "tag_editor"},
      {{{"tag_editor", true}, {"settings", false}, {"main", false}}, "main"},
      {{{"tag_editor", std::nullopt}, {"settings", std::nullopt}, {"main", std::nullopt}}, "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(cycle_target(c.windows), c.want);
}

TEST(CycleWindows, BringsTheNextWindowForward) {
  FakeApp app;
  auto main = app.add("main");
  cycle_windows(app);
  EXPECT_TRUE(main->requests().empty());  // one window: not even a query

  auto editor = app.add("tag_editor");
  editor->focused = true;
  cycle_windows(app);
  EXPECT_EQ(main->actions(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(editor->actions().empty());
}

TEST(TagEditor, OpensOnceThenRetargetsThroughChangeTrack) {
  FakeApp app;
  app.add("main");
  EXPECT_EQ(open_tag_editor(app, "/music/a b/Frühling.mp3"), std::nullopt);
  ASSERT_EQ(app.created.size(), 1u);
  const WindowSpec& s = app.created[0];
  EXPECT_EQ(s.label, "tag_editor");
  EXPECT_EQ(s.url, "index.html?window=tag_editor&path=%2Fmusic%2Fa%20b%2FFr%C3%BChling.mp3");
  EXPECT_EQ(s.title, "Tag Editor");
  EXPECT_EQ(std::pair(s.width, s.height), std::pair(600, 700));
  EXPECT_EQ(s.min_width, 400);
  EXPECT_EQ(s.min_height, 500);
  EXPECT_EQ(s.max_width, std::nullopt);
  EXPECT_EQ(s.max_height, std::nullopt);
  EXPECT_TRUE(s.transparent);
  EXPECT_FALSE(s.decorations);
  // A new window gets its path from the URL, so no event may go out for it.
  EXPECT_TRUE(app.events().empty());

  EXPECT_EQ(open_tag_editor(app, "/music/b.flac"), std::nullopt);
  EXPECT_EQ(app.created.size(), 1u);
  auto editor = std::static_pointer_cast<testing::FakeWindow>(app.window("tag_editor"));
  EXPECT_EQ(editor->actions(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  // The payload is JSON text, so the quotes around the path belong to the expected value.
  EXPECT_EQ(app.events(), (std::vector<Emitted>{{"change-track", "\"/music/b.flac\""}}));
}

TEST(SettingsWindow, SecondRequestBringsTheOneWindowForward) {
  FakeApp app;
  EXPECT_EQ(open_settings_window(app), std::nullopt);
  EXPECT_EQ(open_settings_window(app), std::nullopt);
  ASSERT_EQ(app.created.size(), 1u);
  const WindowSpec& s = app.created[0];
  EXPECT_EQ(s.url, "index.html?window=settings");
  EXPECT_EQ(s.title, "Settings");
  EXPECT_EQ(std::pair(s.width, s.height), std::pair(760, 800));
  EXPECT_EQ(std::pair(*s.min_width, *s.min_height), std::pair(670, 600));
  EXPECT_EQ(std::pair(*s.max_width, *s.max_height), std::pair(1060, 1200));
  auto w = std::static_pointer_cast<testing::FakeWindow>(app.window("settings"));
  EXPECT_EQ(w->actions(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(app.events().empty());
}

TEST(SecondaryWindows, CreationFailureAnswersTheErrorText) {
  FakeApp app;
  app.create_error = "the window address is not a page of the program";
  EXPECT_EQ(open_settings_window(app), app.create_error);
  EXPECT_EQ(open_tag_editor(app, "/x.mp3"), app.create_error);
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace md
