/*
 * Registers the commands a page can call for windows, dialogs, opening addresses, global
 * shortcuts, SQL and system facts, each bound to the native service that does the work. A handler
 * reads its JSON arguments through Reader, which throws a BindError naming the bad key, then calls
 * the service and answers through the invocation's reply; other refusals are thrown as
 * CommandFailure. Dialog answers come later from a callback, so those handlers keep a copy of the
 * reply. The handlers hold references to the services, which must therefore outlive the command
 * table.
 */
#include <sys/utsname.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cmath>

#include "platform/plugins/facilities.h"
#include "platform/plugins/sql_bridge.h"
#include "platform/plugins/url_scope.h"

namespace md::facilities {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Argument reading with the bridge's message form:
// "invalid args `KEY` for command `NAME`: REASON".
class Reader {
 public:
  // The arguments are held by reference, so a reader must not outlive its invocation or be used
  // after the arguments are moved away.
  explicit Reader(const Invocation& inv) : command_(inv.command), args_(inv.args) {}

  // Never returns, which is why callers use a pointer or a value right after their check without
  // an else branch.
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const {
    throw BindError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
  }

  // Null means the key is absent or the arguments are no object at all. A key given as JSON null
  // yields a valid pointer to a null value, which callers have to test for themselves.
  const json* get(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  // Only absence fails here: a JSON null passes and is then refused by the caller's type check, as
  // "invalid type: null".
  const json& required(std::string_view key) const {
    const json* v = get(key);
    if (v == nullptr) fail(key, "command " + command_ + " missing required key " + std::string(key));
    return *v;
  }

  std::string text(std::string_view key) const {
    const json& v = required(key);
    if (!v.is_string()) fail(key, "invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
  }

  // Absent and null both count as not given, but a value of another type is an error and is not
  // ignored.
  std::optional<std::string> optional_text(std::string_view key) const {
    const json* v = get(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) fail(key, "invalid type: " + describe(*v) + ", expected a string");
    return v->get<std::string>();
  }

  bool boolean(std::string_view key) const {
    const json& v = required(key);
    if (!v.is_boolean()) fail(key, "invalid type: " + describe(v) + ", expected a boolean");
    return v.get<bool>();
  }

  // A single string is taken as a list of one, so "F5" and ["F5"] mean the same. An empty list is
  // accepted and gives an empty result; one item that is not a string refuses the whole list.
  std::vector<std::string> texts(std::string_view key) const {
    const json& v = required(key);
    if (v.is_string()) return {v.get<std::string>()};
    if (!v.is_array()) fail(key, "invalid type: " + describe(v) + ", expected a sequence");
    std::vector<std::string> out;
    for (const auto& item : v) {
      if (!item.is_string()) fail(key, "invalid type: " + describe(item) + ", expected a string");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  const json& args() const { return args_; }
  const std::string& command() const { return command_; }

  // Words a value for the type errors: 3 becomes "integer `3`" and true becomes "boolean `true`".
  // Lists and maps are named by kind only, so their contents do not fill the message.
  static std::string describe(const json& v) {
    switch (v.type()) {
      case json::value_t::null: return "null";
      case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      case json::value_t::string: return "string \"" + v.get<std::string>() + "\"";
      case json::value_t::number_integer:
      case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
      case json::value_t::number_float: return "floating point `" + v.dump() + "`";
      case json::value_t::array: return "sequence";
      case json::value_t::object: return "map";
      default: return "value";
    }
  }

 private:
  std::string command_;
  const json& args_;
};

// Largest size a page may ask for, in logical pixels: far beyond any screen, small enough
// that the toolkit's integer sizes cannot overflow.
constexpr double kLargestSide = 100000;

// Both sides are required and checked alike, each written through the pointer paired with its
// name. Zero and kLargestSide itself are accepted; negative, larger and non-finite numbers are
// refused.
LogicalSize size_of(const Reader& r, std::string_view key, const json& v) {
  if (!v.is_object()) r.fail(key, "invalid type: " + Reader::describe(v) + ", expected a size {width, height}");
  LogicalSize s;
  for (auto [name, out] : {std::pair{"width", &s.width}, std::pair{"height", &s.height}}) {
    auto it = v.find(name);
    if (it == v.end() || !it->is_number()) r.fail(key, std::string("the size needs a number `") + name + "`");
    double d = it->get<double>();
    if (!std::isfinite(d) || d < 0 || d > kLargestSide) {
      r.fail(key, std::string("the size's ") + name + " " + it->dump() + " is out of range");
    }
    *out = d;
  }
  return s;
}

// Absent and null both give nullopt, which the minimum and maximum size commands hand on to the
// window; set_size goes through required instead and so insists on a size.
std::optional<LogicalSize> optional_size(const Reader& r, std::string_view key) {
  const json* v = r.get(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return size_of(r, key, *v);
}

// The window a request is for: the "label" argument when given, else the calling window.
std::shared_ptr<FacilityWindow> target_window(FacilityHost& host, const Invocation& inv) {
  Reader r(inv);
  std::string label;
  // A label that is given decides alone: if it is empty or unknown the call fails, with no
  // fallback to the calling window.
  if (auto given = r.optional_text("label")) {
    label = *given;
  } else if (inv.supplied.window) {
    label = inv.supplied.window->label();
  }
  // The caller holds the returned shared pointer through its work, so the window object lasts at
  // least until the command is done, even for close.
  auto w = label.empty() ? nullptr : host.window(label);
  if (!w) throw CommandFailure("Window not found");
  return w;
}

// Unlike target_window this cannot fail: without a calling window, dialogs and shortcut events are
// addressed to "main".
std::string caller_label(const Invocation& inv) {
  return inv.supplied.window ? inv.supplied.window->label() : std::string("main");
}

void add_window_commands(CommandTable& t, FacilityHost& host) {
  // For commands that change a window: the reply is null and is sent only after fn returns, so an
  // exception from a bad argument leaves the call unresolved here.
  auto action = [&t, &host](std::string name, std::function<void(FacilityWindow&, const Reader&)> fn) {
    t.add("plugin:window|" + name, Runs::Main, [&host, fn = std::move(fn)](Invocation& inv) {
      Reader r(inv);
      auto w = target_window(host, inv);
      fn(*w, r);
      inv.reply.resolve(nullptr);
    });
  };
  // For commands that ask a window something: what fn returns is the answer. The label argument
  // still applies, but fn is given no arguments of its own.
  auto query = [&t, &host](std::string name, std::function<ojson(FacilityWindow&)> fn) {
    t.add("plugin:window|" + name, Runs::Main, [&host, fn = std::move(fn)](Invocation& inv) {
      auto w = target_window(host, inv);
      inv.reply.resolve(fn(*w));
    });
  };

  // Concerns no single window, so it is registered directly and works without a target.
  t.add_value("plugin:window|get_all_windows", [&host](const Args&, const Supplied&) { return ojson(host.labels()); });
  // This answer is built from a PhysicalSize, while the commands that set sizes read a
  // LogicalSize; do not treat the two as the same unit.
  query("inner_size", [](FacilityWindow& w) {
    PhysicalSize s = w.inner_size();
    return ojson{{"width", s.width}, {"height", s.height}};
  });
  query("scale_factor", [](FacilityWindow& w) { return ojson(w.scale_factor()); });
  query("is_always_on_top", [](FacilityWindow& w) { return ojson(w.is_always_on_top()); });
  query("is_focused", [](FacilityWindow& w) { return ojson(w.is_focused()); });

  action("set_size", [](FacilityWindow& w, const Reader& r) { w.set_size(size_of(r, "value", r.required("value"))); });
  action("set_min_size", [](FacilityWindow& w, const Reader& r) { w.set_min_size(optional_size(r, "value")); });
  action("set_max_size", [](FacilityWindow& w, const Reader& r) { w.set_max_size(optional_size(r, "value")); });
  action("set_always_on_top", [](FacilityWindow& w, const Reader& r) { w.set_always_on_top(r.boolean("value")); });
  action("start_dragging", [](FacilityWindow& w, const Reader&) { w.start_dragging(); });
  action("minimize", [](FacilityWindow& w, const Reader&) { w.minimize(); });
  // Unminimize, show and set focus are not offered: the page may not take the focus, and
  // the native side asks the shell's windows directly.
  action("close", [](FacilityWindow& w, const Reader&) { w.close(); });
}

// A missing or null list means no filters. Within a filter the name may be missing and then stays
// empty, but the list of extensions is required, though it may have no entries.
std::vector<FileFilter> filters_of(const Reader& r, const json& options) {
  std::vector<FileFilter> out;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return out;
  if (!it->is_array()) r.fail("options", "`filters` must be a list of {name, extensions}");
  for (const auto& f : *it) {
    if (!f.is_object()) r.fail("options", "`filters` must be a list of {name, extensions}");
    FileFilter filter;
    auto name = f.find("name");
    if (name != f.end() && name->is_string()) filter.name = name->get<std::string>();
    auto exts = f.find("extensions");
    if (exts == f.end() || !exts->is_array()) r.fail("options", "a filter needs a list `extensions`");
    for (const auto& e : *exts) {
      if (!e.is_string()) r.fail("options", "a filter's extensions must be strings");
      // Leading dots are dropped because extension_pattern puts its own "*." in front: ".png"
      // becomes "png", while "tar.gz" keeps its inner dot. An entry made only of dots ends up
      // empty and is refused.
      std::string ext = e.get<std::string>();
      while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
      if (ext.empty()) r.fail("options", "a filter's extension is empty");
      filter.extensions.push_back(std::move(ext));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// Returns a reference, either into the invocation's arguments or to the static empty object; that
// one is static so the reference stays valid after the return.
const json& options_of(const Reader& r) {
  static const json empty = json::object();
  const json* o = r.get("options");
  if (o == nullptr || o->is_null()) return empty;
  if (!o->is_object()) r.fail("options", "invalid type: " + Reader::describe(*o) + ", expected a map");
  return *o;
}

// Absent, null and an empty string all come back as empty, so callers cannot tell them apart.
std::string string_option(const Reader& r, const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) r.fail("options", std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

// Absent and null both mean false; a number or a string is refused, not converted.
bool bool_option(const Reader& r, const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) r.fail("options", std::string("`") + key + "` must be a boolean");
  return it->get<bool>();
}

void add_dialog_commands(CommandTable& t, DialogHost& dialogs) {
  t.add("plugin:dialog|open", Runs::Main, [&dialogs](Invocation& inv) {
    Reader r(inv);
    const json& o = options_of(r);
    OpenDialogOptions opts;
    opts.title = string_option(r, o, "title");
    opts.multiple = bool_option(r, o, "multiple");
    opts.directory = bool_option(r, o, "directory");
    opts.filters = filters_of(r, o);
    // An empty path leaves default_path unset, the same as giving none.
    if (auto p = string_option(r, o, "defaultPath"); !p.empty()) opts.default_path = p;
    // Read out before opts is moved into the call: the callback needs it once the options are
    // gone.
    bool multiple = opts.multiple;
    Reply reply = inv.reply;
    dialogs.open(caller_label(inv), std::move(opts), [reply, multiple](std::optional<std::vector<std::string>> paths) {
      // A cancelled dialog and an empty choice both answer null. Otherwise the shape follows the
      // request, not the number of files: with multiple set, one chosen file still comes as a list
      // of one; without it, the answer is a plain string.
      if (!paths || paths->empty()) return reply.resolve(nullptr);
      if (multiple) return reply.resolve(ojson(*paths));
      reply.resolve(ojson(paths->front()));
    });
  });
  t.add("plugin:dialog|save", Runs::Main, [&dialogs](Invocation& inv) {
    Reader r(inv);
    const json& o = options_of(r);
    SaveDialogOptions opts;
    opts.title = string_option(r, o, "title");
    opts.filters = filters_of(r, o);
    if (auto p = string_option(r, o, "defaultPath"); !p.empty()) opts.default_path = p;
    Reply reply = inv.reply;
    dialogs.save(caller_label(inv), std::move(opts), [reply](std::optional<std::string> path) {
      // No path answers null, so the page sees the same result as for a cancelled open dialog.
      if (!path) return reply.resolve(nullptr);
      reply.resolve(ojson(*path));
    });
  });
  // One body for three commands, which differ in their buttons and in whether the page is told
  // which one was pressed.
  auto message = [&t, &dialogs](std::string name, MessageButtons buttons, bool answers_bool) {
    t.add("plugin:dialog|" + name, Runs::Main, [&dialogs, buttons, answers_bool](Invocation& inv) {
      Reader r(inv);
      MessageDialogOptions opts;
      opts.message = r.text("message");
      opts.title = r.optional_text("title").value_or("");
      // The kind may be left out and is then info, but a word outside the three is refused, not
      // replaced by the default.
      std::string kind = r.optional_text("kind").value_or("info");
      if (kind == "info") opts.kind = MessageKind::Info;
      else if (kind == "warning") opts.kind = MessageKind::Warning;
      else if (kind == "error") opts.kind = MessageKind::Error;
      else r.fail("kind", "unknown dialog kind \"" + kind + "\", expected info, warning or error");
      opts.buttons = buttons;
      // These stay optional, so the dialog host can tell a label that was not given from one that
      // was.
      opts.ok_label = r.optional_text("okLabel");
      opts.cancel_label = r.optional_text("cancelLabel");
      Reply reply = inv.reply;
      dialogs.message(caller_label(inv), std::move(opts), [reply, answers_bool](bool yes) {
        if (answers_bool) reply.resolve(ojson(yes));
        else reply.resolve(nullptr);
      });
    });
  };
  // The first two answer true or false; the last answers null whatever the callback receives.
  message("ask", MessageButtons::YesNo, true);
  message("confirm", MessageButtons::OkCancel, true);
  message("message", MessageButtons::Ok, false);
}

void add_opener_commands(CommandTable& t, UriLauncher& launcher) {
  t.add_value("plugin:opener|open_url", [&launcher](const Args& args, const Supplied&) -> ojson {
    std::string url = args.text("url");
    // The scope check comes before the launch, so a refused address never reaches the launcher.
    // The reason for the refusal becomes the error the command throws.
    if (auto refusal = check_opener_scope(url)) throw CommandFailure(*refusal);
    if (auto error = launcher.launch(url)) throw CommandFailure("Failed to open " + url + ": " + *error);
    return nullptr;
  });
}

// Lets the shortcut commands use the parser without checking its result: a failed parse becomes a
// CommandFailure with the parser's own message.
Accelerator accelerator_of(const std::string& text) {
  AcceleratorParse p = parse_accelerator(text);
  if (!p.accelerator) throw CommandFailure(p.error);
  return *p.accelerator;
}

void add_shortcut_commands(CommandTable& t, ShortcutService& shortcuts, FacilityHost& host) {
  t.add("plugin:global-shortcut|register", Runs::Main, [&shortcuts, &host](Invocation& inv) {
    Reader r(inv);
    std::vector<std::string> texts = r.texts("shortcuts");
    // The handler is a number chosen by the page. It is not interpreted here, only sent back as
    // "id" with each event so the page can find its callback.
    const json& handler = r.required("handler");
    if (!handler.is_number_integer()) r.fail("handler", "invalid type: " + Reader::describe(handler) + ", expected an integer");
    std::int64_t id = handler.get<std::int64_t>();
    std::string label = caller_label(inv);

    // Every text is parsed before any is registered, so a misspelt third shortcut fails the call
    // while nothing has to be taken back.
    std::vector<std::pair<std::string, Accelerator>> parsed;
    for (const auto& text : texts) parsed.emplace_back(text, accelerator_of(text));
    // All or nothing: a failure takes back what this call registered before it.
    std::vector<Accelerator> done;
    try {
      for (const auto& [text, acc] : parsed) {
        // The callback runs long after this handler has returned, so it owns copies of the label,
        // the id and the text. It finds the window by label at each press and release, and sends
        // the text as the page wrote it.
        shortcuts.add(text, acc, [&host, label, id, text = text](ShortcutState state) {
          host.emit_to(label, kShortcutEvent,
                       ojson{{"id", id}, {"shortcut", text}, {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}});
        });
        // Noted only after add has returned, so the shortcut that failed is not among those
        // removed. With three shortcuts and a failure on the second, just the first is taken back.
        done.push_back(acc);
      }
    } catch (...) {
      for (const auto& acc : done) shortcuts.remove(acc);
      // The original exception goes on, so the page learns why registering failed.
      throw;
    }
    inv.reply.resolve(nullptr);
  });
  t.add("plugin:global-shortcut|unregister", Runs::Main, [&shortcuts](Invocation& inv) {
    Reader r(inv);
    std::vector<Accelerator> accs;
    // Again all texts are parsed first: one bad text fails the call before any shortcut is
    // removed.
    for (const auto& text : r.texts("shortcuts")) accs.push_back(accelerator_of(text));
    for (const auto& acc : accs) shortcuts.remove(acc);
    inv.reply.resolve(nullptr);
  });
  t.add("plugin:global-shortcut|unregister_all", Runs::Main, [&shortcuts](Invocation& inv) {
    // No window is passed, so this is not limited to shortcuts the calling window registered.
    shortcuts.remove_all();
    inv.reply.resolve(nullptr);
  });
  t.add("plugin:global-shortcut|is_registered", Runs::Main, [&shortcuts](Invocation& inv) {
    Reader r(inv);
    // The comparison is by parsed accelerator, not by text: a shortcut registered as "Ctrl+P" is
    // also found as "Control+KeyP".
    inv.reply.resolve(ojson(shortcuts.has(accelerator_of(r.text("shortcut")))));
  });
}

void add_sql_commands(CommandTable& t, SqlConnections& sql) {
  // On the task pool: a slow query must not hold up the windows.
  t.add("plugin:sql|load", Runs::Task, [&sql](Invocation& inv) {
    Reader r(inv);
    try {
      inv.reply.resolve(ojson(sql.load(r.text("db"))));
    } catch (const SqlError& e) {
      // SqlError is turned into the failure type the other commands use, with its message kept.
      throw CommandFailure(e.what());
    }
  });
  t.add("plugin:sql|select", Runs::Task, [&sql](Invocation& inv) {
    Reader r(inv);
    std::string db = r.text("db");
    std::string query = r.text("query");
    // The values may be left out, and select then receives a JSON null. Their type is not checked
    // here, so select has to deal with whatever the page sent.
    const json* values = r.get("values");
    try {
      inv.reply.resolve(sql.select(db, query, values ? *values : json()));
    } catch (const SqlError& e) {
      throw CommandFailure(e.what());
    }
  });
  t.add("plugin:sql|close", Runs::Task, [&sql](Invocation& inv) {
    Reader r(inv);
    // Here the name is optional: absent or null is passed on as an empty string, and close decides
    // what that means. Its result is the answer.
    inv.reply.resolve(ojson(sql.close(r.optional_text("db").value_or(""))));
  });
}

// This is the release of the running kernel, not the version of the distribution.
std::string os_version() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  return u.release;
}

// Settled when the program is built, not by asking the machine: a 32-bit x86 build reports "x86"
// even on a 64-bit system.
std::string arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// The user's locale as a language tag ("en-US"), or null when none is set.
ojson locale_tag() {
  // In the order the C library gives them for messages. The first one that is set and not empty
  // decides alone: LC_ALL=C answers null even when LANG names a language.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    // Cuts off the encoding and the modifier: "en_US.UTF-8" becomes "en_US" and then "en-US", and
    // "sr_RS@latin" becomes "sr-RS". It has to come before the test below, so that "C.UTF-8" is
    // recognised as "C".
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX" || s.empty()) return nullptr;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return nullptr;
}

// These answers need no service, so the commands are registered whatever else is available. The
// type and the platform are the same word here.
void add_os_app_commands(CommandTable& t) {
  t.add_value("plugin:os|os_type", [](const Args&, const Supplied&) { return ojson(os_type()); });
  t.add_value("plugin:os|platform", [](const Args&, const Supplied&) { return ojson(os_type()); });
  t.add_value("plugin:os|family", [](const Args&, const Supplied&) { return ojson("unix"); });
  t.add_value("plugin:os|arch", [](const Args&, const Supplied&) { return ojson(arch()); });
  t.add_value("plugin:os|exe_extension", [](const Args&, const Supplied&) { return ojson(""); });
  t.add_value("plugin:os|version", [](const Args&, const Supplied&) { return ojson(os_version()); });
  t.add_value("plugin:os|locale", [](const Args&, const Supplied&) { return locale_tag(); });
  t.add_value("plugin:app|name", [](const Args&, const Supplied&) { return ojson(kAppName); });
  t.add_value("plugin:app|version", [](const Args&, const Supplied&) { return ojson(kAppVersion); });
}

}  // namespace

std::string_view os_type() { return "linux"; }

// Builds a glob that matches in either letter case, for matchers that have no such option: "png"
// gives "*.[pP][nN][gG]" and "7z" gives "*.7[zZ]".
std::string extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    // The limit to ASCII keeps the bytes of a multi-byte UTF-8 character together; they are copied
    // unchanged, so such letters match only in the case given.
    if (std::isalpha(u) && u < 0x80) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';  // a glob character stands for itself
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// A key is left out when its value is not given, rather than written as null. A null paths pointer
// therefore omits "paths", while an empty list is sent as an empty list. The ordered type keeps
// the keys in the order they are added.
ojson drag_drop_payload(std::string_view type, const std::vector<std::string>* paths,
                        std::optional<std::pair<int, int>> position) {
  ojson p = ojson::object();
  p["type"] = type;
  if (paths) p["paths"] = *paths;
  if (position) p["position"] = ojson{{"x", position->first}, {"y", position->second}};
  return p;
}

// A service that is null leaves its commands out, and calling one then finds no such command.
// Shortcuts need the host as well, because their events reach the page through it.
void register_facility_commands(CommandTable& plugins, const FacilityServices& s) {
  if (s.host) add_window_commands(plugins, *s.host);
  if (s.dialogs) add_dialog_commands(plugins, *s.dialogs);
  if (s.launcher) add_opener_commands(plugins, *s.launcher);
  if (s.shortcuts && s.host) add_shortcut_commands(plugins, *s.shortcuts, *s.host);
  if (s.sql) add_sql_commands(plugins, *s.sql);
  add_os_app_commands(plugins);
}

}  // namespace md::facilities
