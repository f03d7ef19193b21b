// The plugin command bodies over fake windows, dialogs, launcher and shortcut service.
#include <gtest/gtest.h>

#include <map>

#include "lib/bridge/task_pool.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/sql_bridge.h"

using namespace md::facilities;
using ojson = nlohmann::ordered_json;

namespace {

// Keeps the last answer and counts how many came. A count of 0 shows a command still waiting, and
// more than 1 shows a command that answered twice.
struct Answer : md::Responder {
  int count = 0;
  bool ok = false;
  std::string text;
  void resolve(std::string j) override { ++count, ok = true, text = std::move(j); }
  void reject(std::string m) override { ++count, ok = false, text = std::move(m); }
};

// Writes each change request into calls as short text, so a test can compare the whole sequence at
// once. The queries answer fixed values instead, and leave no entry.
struct FakeWindow : FacilityWindow {
  explicit FakeWindow(std::string l) : label_(std::move(l)) {}
  std::string label_;
  std::vector<std::string> calls;
  std::string label() const override { return label_; }
  PhysicalSize inner_size() override { return {640, 980}; }
  double scale_factor() override { return 2.0; }
  void set_size(LogicalSize s) override { calls.push_back("size " + fmt(s)); }
  // An absent size means the limit is lifted, and is recorded as "none" so that it differs from no
  // call at all.
  void set_min_size(std::optional<LogicalSize> s) override { calls.push_back("min " + (s ? fmt(*s) : "none")); }
  void set_max_size(std::optional<LogicalSize> s) override { calls.push_back("max " + (s ? fmt(*s) : "none")); }
  void set_always_on_top(bool on) override { calls.push_back(on ? "top on" : "top off"); }
  bool is_always_on_top() override { return true; }
  // Throws so that a test can see a CommandFailure from the window turn into a rejected answer
  // with the same text.
  void start_dragging() override { throw md::CommandFailure("no button press to drag from"); }
  void minimize() override { calls.push_back("minimize"); }
  void close() override { calls.push_back("close"); }
  bool is_focused() override { return false; }
  // Formats through JSON so that whole numbers keep their fraction: a width of 320 is written as
  // "320.0".
  static std::string fmt(LogicalSize s) { return ojson(s.width).dump() + "x" + ojson(s.height).dump(); }
};

// Holds the windows in a sorted map, which fixes the order of labels(): main comes before
// settings. std::less<> lets the map be searched by string_view without building a string.
struct FakeHost : FacilityHost {
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<std::string> emitted;  // "label event payload"
  std::shared_ptr<FacilityWindow> window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (auto& [l, w] : windows) out.push_back(l);
    return out;
  }
  void emit_to(std::string_view label, std::string_view event, const ojson& payload) override {
    emitted.push_back(std::string(label) + " " + std::string(event) + " " + payload.dump());
  }
};

// The caller as the shell supplies it: only its label matters here.
struct Caller : md::WindowHandle {
  // This label decides which window a command acts on when its arguments name none, and which
  // window later gets the shortcut events.
  explicit Caller(std::string l) : l_(std::move(l)) {}
  std::string l_;
  std::string label() const override { return l_; }
  std::optional<bool> is_focused() override { return false; }
  std::optional<bool> is_always_on_top() override { return false; }
  bool set_always_on_top(bool) override { return true; }
  bool minimize() override { return true; }
  bool unminimize() override { return true; }
  bool show() override { return true; }
  bool set_focus() override { return true; }
  bool close() override { return true; }
  std::optional<std::uintptr_t> native_handle() override { return std::nullopt; }
};

// Opens nothing and answers nothing by itself. Each request stores its completion callback, and
// the test plays the user by calling it later, which makes it possible to check that no answer
// goes out before the choice.
struct FakeDialogs : DialogHost {
  std::string parent;
  OpenDialogOptions open_opts;
  MessageDialogOptions msg_opts;
  std::function<void(std::optional<std::vector<std::string>>)> pending_open;
  std::function<void(std::optional<std::string>)> pending_save;
  std::function<void(bool)> pending_msg;
  void open(std::string_view p, OpenDialogOptions o, std::function<void(std::optional<std::vector<std::string>>)> d) override {
    parent = p, open_opts = std::move(o), pending_open = std::move(d);
  }
  void save(std::string_view p, SaveDialogOptions, std::function<void(std::optional<std::string>)> d) override {
    parent = p, pending_save = std::move(d);
  }
  void message(std::string_view p, MessageDialogOptions o, std::function<void(bool)> d) override {
    parent = p, msg_opts = std::move(o), pending_msg = std::move(d);
  }
};

// Records the address even when it is set to fail. An empty result means the launch worked; a text
// is the reason it didn't.
struct FakeLauncher : UriLauncher {
  std::vector<std::string> launched;
  std::optional<std::string> fail;
  std::optional<std::string> launch(const std::string& url) override {
    launched.push_back(url);
    return fail;
  }
};

struct FakeShortcuts : ShortcutService {
  std::vector<std::pair<Accelerator, ShortcutHandler>> held;
  // Control+Alt+X plays the key that another program already holds. Adding it throws, while other
  // accelerators are accepted.
  Accelerator taken_by_other{kControl | kAlt, 'x'};
  void add(const std::string& text, const Accelerator& a, ShortcutHandler h) override {
    if (a == taken_by_other) throw md::CommandFailure(text + " is already registered by another application");
    held.emplace_back(a, std::move(h));
  }
  // Compares parsed accelerators, not their texts, so a key can be removed under another spelling
  // than the one it was added with.
  void remove(const Accelerator& a) override { std::erase_if(held, [&](auto& p) { return p.first == a; }); }
  void remove_all() override { held.clear(); }
  bool has(const Accelerator& a) override {
    return std::any_of(held.begin(), held.end(), [&](auto& p) { return p.first == a; });
  }
};

// Gives each test a fresh set of fakes and a command table that points at them. The fakes are
// declared before the table and the pool, so they are destroyed after both; keep that order when
// adding a member.
class Commands : public ::testing::Test {
 protected:
  Commands() : sql_("/nonexistent") {
    host_.windows["main"] = std::make_shared<FakeWindow>("main");
    host_.windows["settings"] = std::make_shared<FakeWindow>("settings");
    md::facilities::register_facility_commands(table_, {&host_, &dialogs_, &launcher_, &shortcuts_, &sql_});
  }

  // Sends one command as if the window named by from had called it. The returned Answer is shared
  // with the reply, so a test can keep it and look again after a dialog callback has run. Null
  // args become a JSON null, which is not the same input as an empty object.
  std::shared_ptr<Answer> call(const std::string& key, const char* args, const std::string& from = "main") {
    auto a = std::make_shared<Answer>();
    md::Invocation inv;
    inv.command = key;
    inv.args = args ? nlohmann::json::parse(args) : nlohmann::json();
    inv.supplied.window = std::make_shared<Caller>(from);
    inv.reply = md::Reply(a);
    // Checks that the table took the command, not that it succeeded; success or failure is read
    // from the Answer.
    EXPECT_TRUE(md::dispatch_command(table_, std::move(inv), pool_)) << key;
    return a;
  }

  FakeHost host_;
  FakeDialogs dialogs_;
  FakeLauncher launcher_;
  FakeShortcuts shortcuts_;
  SqlConnections sql_;
  md::CommandTable table_;
  md::TaskPool pool_{1};
};

// Each row names the caller, the arguments and the one window whose calls are examined. Without a
// label the command goes to the caller; with one it goes to that window, as when settings changes
// "main". Rows that fail on bad arguments expect an empty call list, so the arguments have to be
// checked before the window is touched.
TEST_F(Commands, WindowRequestsGoToTheCallerOrTheLabelledWindow) {
  struct Case {
    const char* key;
    const char* args;
    const char* from;
    bool ok;
    const char* answer_or_error;
    const char* window;  // whose calls to look at
    std::vector<std::string> calls;
  } cases[] = {
      {"plugin:window|get_all_windows", nullptr, "settings", true, R"(["main","settings"])", "main", {}},
      {"plugin:window|inner_size", nullptr, "main", true, R"({"width":640,"height":980})", "main", {}},
      {"plugin:window|scale_factor", nullptr, "main", true, "2.0", "main", {}},
      {"plugin:window|set_size", R"({"value":{"width":320,"height":490.5}})", "main", true, "null", "main", {"size 320.0x490.5"}},
      {"plugin:window|set_min_size", R"({"value":null})", "main", true, "null", "main", {"min none"}},
      {"plugin:window|set_max_size", R"({})", "main", true, "null", "main", {"max none"}},
      {"plugin:window|set_max_size", R"({"value":{"width":480,"height":8000}})", "main", true, "null", "main", {"max 480.0x8000.0"}},
      // The settings window sets always-on-top of "main" by label.
      {"plugin:window|set_always_on_top", R"({"label":"main","value":true})", "settings", true, "null", "main", {"top on"}},
      {"plugin:window|is_always_on_top", nullptr, "settings", true, "true", "settings", {}},
      {"plugin:window|minimize", nullptr, "settings", true, "null", "settings", {"minimize"}},
      {"plugin:window|close", R"({"label":"settings"})", "main", true, "null", "settings", {"close"}},
      {"plugin:window|minimize", R"({"label":"tag_editor"})", "main", false, "Window not found", "main", {}},
      {"plugin:window|start_dragging", nullptr, "main", false, "no button press to drag from", "main", {}},
      {"plugin:window|set_size", R"({"value":{"width":320}})", "main", false, "needs a number `height`", "main", {}},
      {"plugin:window|set_size", R"({"value":{"width":-1,"height":5}})", "main", false, "out of range", "main", {}},
      {"plugin:window|set_size", R"({"value":[320,490]})", "main", false, "expected a size", "main", {}},
      {"plugin:window|set_size", nullptr, "main", false, "missing required key value", "main", {}},
      {"plugin:window|set_always_on_top", R"({"value":"yes"})", "main", false, "expected a boolean", "main", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.args ? c.args : ""));
    // The rows share the fixture's windows, so calls from an earlier row would otherwise show up
    // in this one.
    for (auto& [l, w] : host_.windows) w->calls.clear();
    auto a = call(c.key, c.args, c.from);
    // Window commands answer before call() returns, exactly once, so nothing has to be waited for
    // here.
    ASSERT_EQ(a->count, 1);
    EXPECT_EQ(a->ok, c.ok);
    // Successful answers must match as whole JSON texts, while errors need only contain the given
    // words.
    if (c.ok) EXPECT_EQ(a->text, c.answer_or_error);
    else EXPECT_NE(a->text.find(c.answer_or_error), std::string::npos) << a->text;
    EXPECT_EQ(host_.windows[c.window]->calls, c.calls);
  }
}

// The form of the answer follows the options, not the number of paths chosen. Only multiple gives
// a list; a single file or a directory gives a bare string. Cancelling gives null in either case.
TEST_F(Commands, OpenDialogAnswersPathListOrNullAfterTheUserChose) {
  struct Case {
    const char* options;
    std::optional<std::vector<std::string>> chosen;
    const char* answer;
  } cases[] = {
      {R"({"multiple":true})", std::vector<std::string>{"/a.mp3", "/b.flac"}, R"(["/a.mp3","/b.flac"])"},
      {R"({"multiple":false})", std::vector<std::string>{"/a.m3u"}, R"("/a.m3u")"},
      {R"({"directory":true})", std::vector<std::string>{"/music"}, R"("/music")"},
      {R"({"multiple":true})", std::nullopt, "null"},
      {R"({})", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Wraps the row's options in the outer arguments object. The temporary string lives until the
    // whole call expression ends, so its c_str() stays valid while it is parsed.
    auto a = call("plugin:dialog|open", (std::string(R"({"options":)") + c.options + "}").c_str(), "tag_editor");
    EXPECT_EQ(a->count, 0) << "answered before the user chose";
    EXPECT_EQ(dialogs_.parent, "tag_editor");
    // Plays the user's choice by running the stored callback; the answer has to be complete when
    // it returns.
    dialogs_.pending_open(c.chosen);
    EXPECT_EQ(a->count, 1);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->text, c.answer);
  }
}

TEST_F(Commands, DialogOptionsAreReadAndCheckedBeforeAnythingOpens) {
  call("plugin:dialog|open",
       R"({"options":{"title":"Select Music Tracks","multiple":true,"filters":[{"name":"Audio","extensions":["mp3",".flac"]}]}})");
  ASSERT_EQ(dialogs_.open_opts.filters.size(), 1u);
  EXPECT_EQ(dialogs_.open_opts.title, "Select Music Tracks");
  // The filter was sent as ".flac" and arrives as "flac": a leading dot is dropped.
  EXPECT_EQ(dialogs_.open_opts.filters[0].extensions, (std::vector<std::string>{"mp3", "flac"}));
  // Clears the callback left by the valid request. Without this the check below couldn't tell an
  // old dialog from one opened for the bad options.
  dialogs_.pending_open = nullptr;
  auto bad = call("plugin:dialog|open", R"({"options":{"filters":[{"name":"Audio"}]}})");
  EXPECT_FALSE(bad->ok);
  EXPECT_NE(bad->text.find("extensions"), std::string::npos);
  EXPECT_FALSE(dialogs_.pending_open) << "a dialog opened for bad options";
  auto bad_kind = call("plugin:dialog|ask", R"({"message":"Delete?","kind":"question"})");
  EXPECT_FALSE(bad_kind->ok);
  EXPECT_NE(bad_kind->text.find("unknown dialog kind"), std::string::npos);
}

TEST_F(Commands, AskAnswersWhetherTheUserConfirmed) {
  for (bool yes : {true, false}) {
    auto a = call("plugin:dialog|ask", R"({"message":"Delete the theme?","title":"Confirm","kind":"warning"})");
    // "warning" sets the kind, while the yes and no buttons come from the ask command itself, as
    // the arguments don't mention them.
    EXPECT_EQ(dialogs_.msg_opts.kind, MessageKind::Warning);
    EXPECT_EQ(dialogs_.msg_opts.buttons, MessageButtons::YesNo);
    dialogs_.pending_msg(yes);
    EXPECT_EQ(a->text, yes ? "true" : "false");
  }
  // Save has its own callback type with a single optional path; an empty one, meaning cancelled,
  // is answered as null.
  auto save = call("plugin:dialog|save", R"({"options":{"title":"Save Playlist","filters":[{"name":"Playlist","extensions":["m3u"]}]}})");
  dialogs_.pending_save(std::nullopt);
  EXPECT_EQ(save->text, "null");
}

// An address outside the scope is refused before the launcher sees it, which is why only the https
// address is in the launched list. A launcher failure is a different case: the address was in
// scope, and the launcher's own text must reach the caller.
TEST_F(Commands, OpenerLaunchesOnlyAddressesInScope) {
  EXPECT_TRUE(call("plugin:opener|open_url", R"({"url":"https://example.org"})")->ok);
  auto refused = call("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->text.find("outside the opener's scope"), std::string::npos);
  EXPECT_EQ(launcher_.launched, (std::vector<std::string>{"https://example.org"}));
  launcher_.fail = "no handler";
  auto failed = call("plugin:opener|open_url", R"({"url":"mailto:a@example.org"})");
  EXPECT_FALSE(failed->ok);
  EXPECT_NE(failed->text.find("no handler"), std::string::npos);
}

// The window that registers the key gets its events, here tag_editor, although main asks about the
// key in between. The handler number returns as id, and the event repeats the shortcut as it was
// first written.
TEST_F(Commands, ShortcutEventsGoToTheRegisteringWindow) {
  auto a = call("plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+P"],"handler":7})", "tag_editor");
  ASSERT_TRUE(a->ok) << a->text;
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", R"({"shortcut":"ctrl+alt+p"})")->text, "true");
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", R"({"shortcut":"Control+Alt+Q"})")->text, "false");
  ASSERT_EQ(shortcuts_.held.size(), 1u);
  // Calls the stored handler directly, as the service would when the key goes down and up.
  shortcuts_.held[0].second(ShortcutState::Pressed);
  shortcuts_.held[0].second(ShortcutState::Released);
  EXPECT_EQ(host_.emitted, (std::vector<std::string>{
                               R"(tag_editor global-shortcut:event {"id":7,"shortcut":"Control+Alt+P","state":"Pressed"})",
                               R"(tag_editor global-shortcut:event {"id":7,"shortcut":"Control+Alt+P","state":"Released"})"}));
  EXPECT_TRUE(call("plugin:global-shortcut|unregister_all", nullptr)->ok);
  EXPECT_TRUE(shortcuts_.held.empty());
}

// The first key is accepted and the second, Control+Alt+X, is refused by the fake, so the call has
// to take the first one back. An unparsable key in the list must likewise leave nothing held.
TEST_F(Commands, ShortcutRegistrationIsAllOrNothing) {
  auto a = call("plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+P","Control+Alt+X"],"handler":1})");
  EXPECT_FALSE(a->ok);
  EXPECT_NE(a->text.find("already registered"), std::string::npos);
  EXPECT_TRUE(shortcuts_.held.empty()) << "the first key stayed registered after the call failed";
  auto bad = call("plugin:global-shortcut|register", R"({"shortcuts":["Control+Alt+P","Control+Nope"],"handler":1})");
  EXPECT_NE(bad->text.find("unknown key \"Nope\""), std::string::npos);
  EXPECT_TRUE(shortcuts_.held.empty());
  // Asking about text that can't be parsed is an error, not the answer false.
  EXPECT_FALSE(call("plugin:global-shortcut|is_registered", R"({"shortcut":"Control+"})")->ok);
}

// Answers are JSON texts, so strings carry their quotes and an empty extension is a pair of
// quotes. For the version only success is checked, since its text depends on the machine.
TEST_F(Commands, OsAndAppQueriesNeverFail) {
  EXPECT_EQ(call("plugin:os|os_type", nullptr)->text, "\"linux\"");
  EXPECT_EQ(call("plugin:os|platform", nullptr)->text, "\"linux\"");
  EXPECT_EQ(call("plugin:app|name", nullptr)->text, "\"MELODRIFT BETA\"");
  EXPECT_TRUE(call("plugin:os|version", nullptr)->ok);
  EXPECT_EQ(call("plugin:os|exe_extension", nullptr)->text, "\"\"");
}

// Each letter becomes a two-letter class, lower case first, and digits stay as they are: "mp3"
// gives [mM][pP]3. A star is put in brackets so that it matches itself and not any text.
TEST(ExtensionPattern, MatchesAnyLetterCase) {
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_pattern("M3U"), "*.[mM]3[uU]");
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
}

// A null paths pointer or an empty position leaves the field out altogether instead of writing
// null. The comparison is on the dumped text, so the order of the fields matters as well.
TEST(DragDropPayload, CarriesPathsOnEnterAndDropAndPositionOnOverAndDrop) {
  std::vector<std::string> paths{"/m/a.mp3", "/m/b c.flac"};
  EXPECT_EQ(drag_drop_payload("enter", &paths, std::nullopt).dump(), R"({"type":"enter","paths":["/m/a.mp3","/m/b c.flac"]})");
  EXPECT_EQ(drag_drop_payload("over", nullptr, std::pair{10, 20}).dump(), R"({"type":"over","position":{"x":10,"y":20}})");
  EXPECT_EQ(drag_drop_payload("leave", nullptr, std::nullopt).dump(), R"({"type":"leave"})");
}

}  // namespace
