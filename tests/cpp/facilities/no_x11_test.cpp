// Without an X11 display the global-shortcut service answers an error for every call.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "lib/bridge/task_pool.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/x11_shortcuts.h"

using namespace md::facilities;

namespace {

// Both outcomes add to the same counter, so a count of 1 shows exactly one answer; a resolve
// followed by a reject would leave 2.
struct Answer : md::Responder {
  int count = 0;
  bool ok = false;
  std::string text;
  void resolve(std::string j) override { ++count, ok = true, text = std::move(j); }
  void reject(std::string m) override { ++count, ok = false, text = std::move(m); }
};

struct NoWindows : FacilityHost {
  std::shared_ptr<FacilityWindow> window(std::string_view) override { return nullptr; }
  std::vector<std::string> labels() override { return {}; }
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

TEST(GlobalShortcutsWithoutX11, EveryCallAnswersAnErrorAndNothingCrashes) {
  // Both variables must be gone before gtk_init_check, which looks to the environment for a
  // display. The change is process-wide, so tests that run later in this binary see no display
  // either.
  g_unsetenv("DISPLAY");
  g_unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(gtk_init_check(nullptr, nullptr));
  X11Shortcuts shortcuts;
  NoWindows host;
  md::CommandTable table;
  // Only the host and the shortcut service are supplied, which is enough because the keys
  // dispatched below all belong to global-shortcut.
  register_facility_commands(table, FacilityServices{&host, nullptr, nullptr, &shortcuts, nullptr});
  md::TaskPool pool(1);
  const char* calls[][2] = {
      {"plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+P"],"handler":1})"},
      {"plugin:global-shortcut|is_registered", R"({"shortcut":"Control+Alt+P"})"},
      {"plugin:global-shortcut|unregister", R"({"shortcuts":["Control+Alt+P"]})"},
      {"plugin:global-shortcut|unregister_all", "{}"},
  };
  for (auto& c : calls) {
    SCOPED_TRACE(c[0]);
    auto a = std::make_shared<Answer>();
    md::Invocation inv;
    inv.command = c[0];
    inv.args = nlohmann::json::parse(c[1]);
    inv.reply = md::Reply(a);
    ASSERT_TRUE(md::dispatch_command(table, std::move(inv), pool));
    // The count is read straight after dispatch, with no wait on the pool, so the test holds only
    // if the answer has arrived by the time dispatch_command returns.
    EXPECT_EQ(a->count, 1);
    EXPECT_FALSE(a->ok);
    EXPECT_NE(a->text.find("X11"), std::string::npos) << a->text;
  }
}

}  // namespace
