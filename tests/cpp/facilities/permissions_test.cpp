// Every facility the page calls, from each kind of window and document, through the
// program's permission check; and the framework keys that stay refused.
#include <gtest/gtest.h>

#include "config/permissions.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/sql_bridge.h"

using md::config::check_call;
using md::config::permission_table;

namespace {

// What the page's own code calls, with arguments it sends.
const std::pair<const char*, const char*> kPageFacilities[] = {
    {"plugin:window|set_size", R"({"value":{"width":320,"height":490}})"},
    {"plugin:window|set_min_size", R"({"value":null})"},
    {"plugin:window|set_max_size", R"({"value":{"width":480,"height":8000}})"},
    {"plugin:window|set_always_on_top", R"({"label":"main","value":true})"},
    {"plugin:window|start_dragging", "{}"},
    {"plugin:window|minimize", "{}"},
    {"plugin:window|close", "{}"},
    {"plugin:window|inner_size", "{}"},
    {"plugin:window|scale_factor", "{}"},
    {"plugin:window|get_all_windows", "{}"},
    {"plugin:dialog|open", R"({"options":{"multiple":true}})"},
    {"plugin:dialog|save", R"({"options":{}})"},
    {"plugin:dialog|ask", R"({"message":"Delete?"})"},
    {"plugin:opener|open_url", R"({"url":"https://example.org/"})"},
    {"plugin:app|name", "{}"},
    {"plugin:os|os_type", "{}"},
    {"plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+P"],"handler":1})"},
    {"plugin:global-shortcut|unregister_all", "{}"},
    {"plugin:global-shortcut|is_registered", R"({"shortcut":"Control+Alt+P"})"},
    {"plugin:sql|load", R"({"db":"sqlite:a.db"})"},
    {"plugin:sql|select", R"({"db":"sqlite:a.db","query":"SELECT 1"})"},
    {"plugin:sql|close", R"({"db":"sqlite:a.db"})"},
};

// One origin of a call: the window label and the document shown in it are separate inputs to the
// check, and either can cause the refusal.
struct Caller {
  const char* label;
  const char* document;
  const char* refusal;  // nullptr: allowed; else a part of the message
};

// The first three rows pass and the rest each spoil one input. settings_2 shows the settings
// document yet is refused for its label, while the last four keep the good label main and change
// only the document. The host app.example.org begins with app, so a check that compared only the
// start of the address would let it in.
const Caller kCallers[] = {
    {"main", "melodrift://app/index.html", nullptr},
    {"settings", "melodrift://app/index.html?window=settings", nullptr},
    {"tag_editor", "melodrift://app/index.html?window=tag_editor&path=%2Fm%2Fa.mp3", nullptr},
    {"settings_2", "melodrift://app/index.html?window=settings", "not allowed on window settings_2"},
    {"", "melodrift://app/index.html", "not allowed on window"},
    {"main", "https://example.org/index.html", "not one of the program's own"},
    {"main", "file:///usr/share/melodrift/index.html", "not one of the program's own"},
    {"main", "melodrift://app.example.org/index.html", "not one of the program's own"},
    {"main", "about:blank", "not one of the program's own"},
};

// Crosses 22 facilities with 9 callers, 198 checks in all. A new row in either table is therefore
// tested against the whole of the other, and a facility meant for only some windows would not fit
// here.
TEST(FacilityPermissions, EachFacilityFromEachWindowAndDocument) {
  for (const auto& [key, args] : kPageFacilities) {
    for (const auto& c : kCallers) {
      SCOPED_TRACE(std::string(key) + " from " + c.label + " at " + c.document);
      // The document goes before the label. Both are plain C strings here, so swapping them would
      // still compile.
      auto refusal = check_call(permission_table(), key, c.document, c.label, nlohmann::json::parse(args));
      if (c.refusal == nullptr) {
        // The streamed operand is evaluated only when the expectation fails, which is when refusal
        // holds a value, so the dereference never meets an empty optional.
        EXPECT_FALSE(refusal.has_value()) << *refusal;
      } else {
        // ASSERT leaves the test on an empty optional, which protects the dereference below; the
        // first missing refusal therefore ends the whole sweep.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
      }
    }
  }
}

// Compares the command table with the permission table in both directions: a page key without a
// registered body fails, and so does a registered body whose key has no grant. Nothing is
// dispatched, so the empty overrides only have to satisfy the pure interfaces.
TEST(FacilityPermissions, EveryAllowedFacilityHasABody) {
  struct NoHost : md::facilities::FacilityHost {
    std::shared_ptr<md::facilities::FacilityWindow> window(std::string_view) override { return nullptr; }
    std::vector<std::string> labels() override { return {}; }
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  } host;
  struct NoDialogs : md::facilities::DialogHost {
    void open(std::string_view, md::facilities::OpenDialogOptions, std::function<void(std::optional<std::vector<std::string>>)>) override {}
    void save(std::string_view, md::facilities::SaveDialogOptions, std::function<void(std::optional<std::string>)>) override {}
    void message(std::string_view, md::facilities::MessageDialogOptions, std::function<void(bool)>) override {}
  } dialogs;
  struct NoLauncher : md::facilities::UriLauncher {
    std::optional<std::string> launch(const std::string&) override { return std::nullopt; }
  } launcher;
  struct NoShortcuts : md::facilities::ShortcutService {
    void add(const std::string&, const md::facilities::Accelerator&, md::facilities::ShortcutHandler) override {}
    void remove(const md::facilities::Accelerator&) override {}
    void remove_all() override {}
    bool has(const md::facilities::Accelerator&) override { return false; }
  } shortcuts;
  md::facilities::SqlConnections sql("/nonexistent");
  // Declared after the services whose addresses it is registered with, so it is destroyed before
  // them.
  md::CommandTable table;
  md::facilities::register_facility_commands(table, {&host, &dialogs, &launcher, &shortcuts, &sql});
  for (const auto& [key, args] : kPageFacilities) EXPECT_NE(table.find(key), nullptr) << key;
  // And no body waits behind a key that the check refuses for every window.
  for (const auto& name : table.names()) EXPECT_TRUE(permission_table().key_allowed(name)) << name << " has no grant";
}

// Compares the whole message, unlike the sweep above that looks for a part. The text ends at "not
// allowed", for example "Command plugin:window|show not allowed", so a refusal worded "not allowed
// on window ..." would fail: the key itself must be refused, not just the window. The three labels
// are the ones that pass in kCallers, so the label can't be the cause.
TEST(FacilityPermissions, KeysOutsideTheAllowListAreRefusedFromEveryWindow) {
  const char* refused[] = {
      "plugin:window|set_position", "plugin:window|set_focus",   "plugin:opener|open_path",
      "plugin:sql|execute",         "plugin:global-shortcut|register_all", "plugin:os|hostname",
      "plugin:window|unminimize",   "plugin:window|show",
  };
  for (const char* key : refused) {
    for (const char* label : {"main", "settings", "tag_editor"}) {
      SCOPED_TRACE(std::string(key) + " from " + label);
      auto refusal = check_call(permission_table(), key, "melodrift://app/index.html", label, nlohmann::json::object());
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(*refusal, "Command " + std::string(key) + " not allowed");
    }
  }
}

// Key, document and label are a combination that passes in the sweep above, so only the url
// argument can decide the outcome. No command table exists in this test, hence a refusal can come
// only from the check itself. The program's own document address is among the refused ones: being
// a permitted caller does not make it a permitted target.
TEST(FacilityPermissions, OpenerAddressesOutsideTheScopeAreRefusedBeforeTheBody) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"mailto:feedback@example.org?subject=x", true},
      {"tel:+4912345", true},
      {"http://example.org", true},
      {"https://example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"melodrift://app/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto refusal = check_call(permission_table(), "plugin:opener|open_url", "melodrift://app/index.html", "settings",
                              nlohmann::json{{"url", c.url}});
    // Only the presence of a refusal is compared; its wording is left open.
    EXPECT_EQ(!refusal.has_value(), c.allowed);
  }
}

}  // namespace
