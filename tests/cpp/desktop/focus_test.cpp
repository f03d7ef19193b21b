/*
 * Checks focus_window and toggle_app_focus against recording windows and a scripted foreground
 * query. The toggle works in two directions: with none of the app's windows focused it remembers
 * the foreground handle and raises main, and with one focused it activates the remembered handle
 * and empties the slot. Each test sets up that state by hand, calls the toggle, and compares slot,
 * activations, window requests and toasts.
 */
#include <gtest/gtest.h>

#include "commands/system/focus.h"
#include "fakes.h"

namespace md::system {
namespace {

using testing::Emitted;
using testing::FakeApp;

// Activating a window is only recorded and does not change front, so a test moves the foreground
// itself.
class FakeForeground : public ForegroundWindows {
 public:
  std::optional<std::uintptr_t> front;
  std::vector<std::uintptr_t> activated;
  std::optional<std::uintptr_t> active() override { return front; }
  void activate(std::uintptr_t w) override { activated.push_back(w); }
};

// Compared as a whole list, so the order counts and an extra request fails the test.
const std::vector<std::string> kToFront = {"unminimize", "show", "set_focus"};
const Emitted kFocused{"show-toast", R"({"message":"Melodrift Focused","iconType":"shuffle"})"};
const Emitted kReturned{"show-toast", R"({"message":"Focus returned","iconType":"shuffle"})"};

TEST(FocusWindow, ByExactLabelOnly) {
  FakeApp app;
  auto main = app.add("main");
  EXPECT_EQ(focus_window(app, "main"), std::nullopt);
  EXPECT_EQ(main->actions(), kToFront);
  for (const char* label : {"Main", " main", "main ", "", "settings"})
    EXPECT_EQ(focus_window(app, label), "Window not found") << label;
  // Still the three requests of the first call: the five misses added none.
  EXPECT_EQ(main->actions(), kToFront);
}

TEST(ToggleAppFocus, RemembersTheOtherWindowThenGivesTheFocusBack) {
  FakeApp app;
  auto main = app.add("main", 0x100);
  ForegroundSlot slot;
  FakeForeground fg;
  fg.front = 0x999;

  toggle_app_focus(app, slot, fg);  // another application in front
  EXPECT_EQ(slot.get(), 0x999u);
  EXPECT_EQ(main->actions(), kToFront);

  // The fake's set_focus does not change this answer, so the test has to flip it.
  main->focused = true;
  toggle_app_focus(app, slot, fg);  // the player has focus
  EXPECT_EQ(fg.activated, (std::vector<std::uintptr_t>{0x999}));
  EXPECT_EQ(slot.get(), std::nullopt);

  // main still reports focus, so this goes the giving-back way again: the toast is emitted, but
  // with an empty slot no second activation follows.
  toggle_app_focus(app, slot, fg);  // nothing remembered any more
  EXPECT_EQ(fg.activated.size(), 1u);
  EXPECT_EQ(app.events(), (std::vector<Emitted>{kFocused, kReturned, kReturned}));
  EXPECT_EQ(main->actions(), kToFront);  // giving back never touches the player's windows
}

TEST(ToggleAppFocus, OwnOrNoForegroundWindowKeepsTheSlot) {
  struct Case {
    const char* what;
    std::optional<std::uintptr_t> front;
    std::optional<std::uintptr_t> slot_after;
  } cases[] = {
      {"the settings window is in front", 0x200, 0x555},
      {"no window in front", std::nullopt, 0x555},
      {"another application", 0x777, 0x777},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto main = app.add("main", 0x100);
    auto settings = app.add("settings", 0x200);
    settings->focused = std::nullopt;  // a failed query counts as unfocused
    ForegroundSlot slot;
    // A value set beforehand tells a slot that was kept (0x555) from one that was emptied or
    // overwritten. Only the foreign handle 0x777 may replace it; 0x200 belongs to the settings
    // window.
    slot.set(0x555);
    FakeForeground fg;
    fg.front = c.front;
    toggle_app_focus(app, slot, fg);
    EXPECT_EQ(slot.get(), c.slot_after) << c.what;
    EXPECT_EQ(main->actions(), kToFront) << c.what;
    EXPECT_EQ(app.events(), (std::vector<Emitted>{kFocused})) << c.what;
  }
}

TEST(ToggleAppFocus, SecondaryWindowFocusedLeavesMainAlone) {
  FakeApp app;
  auto main = app.add("main", 0x100);
  auto editor = app.add("tag_editor", 0x300);
  editor->focused = true;
  ForegroundSlot slot;
  slot.set(0x999);
  FakeForeground fg;
  toggle_app_focus(app, slot, fg);
  // main itself is unfocused here, so the editor's focus alone is enough to choose giving back.
  EXPECT_EQ(fg.activated, (std::vector<std::uintptr_t>{0x999}));
  EXPECT_TRUE(main->actions().empty());
}

TEST(ToggleAppFocus, WithoutMainTheToastAndSlotStillHappen) {
  FakeApp app;
  ForegroundSlot slot;
  FakeForeground fg;
  fg.front = 0x42;
  toggle_app_focus(app, slot, fg);
  EXPECT_EQ(slot.get(), 0x42u);
  EXPECT_EQ(app.events(), (std::vector<Emitted>{kFocused}));
}

}  // namespace
}  // namespace md::system
