/*
 * Registers the desktop and window commands the page can call, and starts the media controls.
 * Bodies bind the arguments they take, call the system, desktop or window helpers and turn the
 * result into an answer. Those given to add_value answer with their return value, while those
 * given to add reply themselves, which lets menus and the file manager answer later from a
 * callback. Exceptions thrown in a body become rejections in the dispatcher. State that outlasts a
 * call sits in AudioState or in the process-wide NowPlaying.
 */
#include "commands/system/system_commands.h"

#include <unistd.h>

#include <climits>

#include "audio/state/audio_state.h"
#include "commands/system/associations.h"
#include "commands/system/focus.h"
#include "commands/system/media.h"
#include "commands/system/menus.h"
#include "commands/system/version.h"
#include "lib/menu_events.h"
#include "lib/windows.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/gtk_menus.h"
#include "platform/desktop/mpris.h"
#include "platform/desktop/x11_foreground.h"
#include "platform/shell.h"

namespace md {

namespace {

// The shell lives until the process ends; handles to it do not own it.
std::shared_ptr<AppHandle> app_handle(AppHandle* app) { return std::shared_ptr<AppHandle>(std::shared_ptr<AppHandle>(), app); }

// Shows one of the context menus over the calling window; the call is answered once the
// menu has closed, and a chosen id goes to the menu handler afterwards.
void show_menu(Invocation& inv, const std::vector<desktop::MenuEntry>& entries) {
  auto window = platform::Shell::calling_window(inv);
  if (!window) throw CommandFailure("the call did not come from a window");
  auto app = app_handle(inv.supplied.app);
  // Copied into the closing callback, which may run after this function has returned and `inv` is
  // gone.
  Reply reply = inv.reply;
  auto error = desktop::popup_menu(
      *window, entries, [reply] { reply.resolve(nullptr); },
      [app](std::string id) { handle_menu_event(app, id); });
  // Thrown rather than rejected here; the dispatcher's run_body makes the rejection from it.
  if (error) throw CommandFailure(*error);
}

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts a long path silently, so a result that fills the whole
  // buffer counts as failed and gives an empty string.
  if (n <= 0 || std::size_t(n) >= sizeof buf) return {};
  return std::string(buf, std::size_t(n));
}

class X11Foreground final : public system::ForegroundWindows {
 public:
  std::optional<std::uintptr_t> active() override { return desktop::x11_active_window(); }
  void activate(std::uintptr_t w) override { desktop::x11_activate_window(w); }
};

}  // namespace

void register_system_commands(CommandTable& t, SystemCommandOptions options) {
  t.add("show_context_menu", Runs::Main, [](Invocation& inv) {
    Args a = inv.bind();
    bool on_top = a.boolean("isAlwaysOnTop");
    bool compact = a.boolean("isCompact");
    show_menu(inv, system::window_menu(on_top, compact));
  });
  t.add("show_track_context_menu", Runs::Main, [](Invocation& inv) {
    Args a = inv.bind();
    std::uint64_t index = a.index("index");
    std::string name = a.text("name");
    show_menu(inv, system::track_menu(index, name));
  });
  t.add("show_playlist_context_menu", Runs::Main, [](Invocation& inv) { show_menu(inv, system::playlist_menu()); });

  t.add_value("toggle_file_association", [](const Args& a, const Supplied&) -> nlohmann::ordered_json {
    std::string extension = a.text("extension");
    bool active = a.boolean("active");
    system::AssociationEnv env{executable_path, [] {}};
    return system::toggle_file_association(extension, active, env);
  });
  t.add_value("check_file_associations", [](const Args&, const Supplied&) -> nlohmann::ordered_json {
    // Built as an object from the start, so an empty set of associations gives {} rather than
    // null.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [ext, on] : system::check_file_associations()) out[ext] = on;
    return out;
  });
  t.add_value("has_default_apps_settings", [](const Args&, const Supplied&) -> nlohmann::ordered_json {
    return desktop::default_apps_settings_available();
  });
  t.add_value("open_default_apps_settings", [](const Args&, const Supplied&) -> nlohmann::ordered_json {
    desktop::open_default_apps_settings();
    return nullptr;
  });

  t.add_value("sync_system_controls", [](const Args& a, const Supplied& s) -> nlohmann::ordered_json {
    // Bound before the controls are checked, so a malformed track is rejected even when there is
    // nothing to sync.
    Track track = a.track("track");
    bool playing = a.boolean("isPlaying");
    if (s.state && s.state->media_controls)
      system::sync_system_controls(*s.state->media_controls, track, playing, system::user_now_playing());
    return nullptr;
  });

  t.add_value(
      "focus_window",
      [](const Args& a, const Supplied& s) -> nlohmann::ordered_json {
        std::string label = a.text("label");
        // A returned text means failure and becomes the rejection; without one the call answers
        // null.
        if (auto err = system::focus_window(*s.app, label)) throw CommandFailure(*err);
        return nullptr;
      },
      Runs::Task);
  t.add_value(
      "toggle_app_focus",
      [](const Args&, const Supplied& s) -> nlohmann::ordered_json {
        // The adapter has no state, so a new one per call is enough; the remembered window lives
        // in last_foreground_window and survives until the next toggle.
        X11Foreground fg;
        system::toggle_app_focus(*s.app, *s.state->last_foreground_window, fg);
        return nullptr;
      },
      Runs::Task);

  // Answered once the file manager has, without holding up other calls meanwhile.
  t.add("reveal_in_file_manager", Runs::Main, [](Invocation& inv) {
    Args a = inv.bind();
    std::string path = a.text("path");
    // The callback keeps its own copy of the reply, since the invocation need not outlive this
    // body.
    Reply reply = inv.reply;
    desktop::reveal_in_file_manager(path, [reply](std::optional<std::string> error) {
      if (error) reply.reject(*error);
      else reply.resolve(nullptr);
    });
  });

  // The function is copied into the closure and called on each request; an empty function or a
  // missing version ends in app_version_info's fallback.
  t.add_value("get_app_version_info", [version = options.version](const Args&, const Supplied&) -> nlohmann::ordered_json {
    return system::app_version_info(version ? version() : std::nullopt);
  });

  t.add_value("cycle_windows", [](const Args&, const Supplied& s) -> nlohmann::ordered_json {
    cycle_windows(*s.app);
    return nullptr;
  });
  t.add_value(
      "open_tag_editor",
      [](const Args& a, const Supplied& s) -> nlohmann::ordered_json {
        std::string path = a.text("path");
        if (auto err = open_tag_editor(*s.app, path)) throw CommandFailure(*err);
        return nullptr;
      },
      Runs::Task);
  t.add_value(
      "open_settings_window",
      [](const Args&, const Supplied& s) -> nlohmann::ordered_json {
        if (auto err = open_settings_window(*s.app)) throw CommandFailure(*err);
        return nullptr;
      },
      Runs::Task);
}

void create_system_media_controls(std::shared_ptr<AppHandle> app, AudioState& state) {
  if (!state.media_controls) return;
  system::create_media_controls(std::move(app), *state.media_controls, [] {
    // A null result is enough for create_media_controls to leave the slot empty, so the error text
    // is not passed on.
    std::string error;
    return desktop::make_mpris_controls({"Melodrift", "melodrift", "melodrift"}, error);
  });
}

}  // namespace md
