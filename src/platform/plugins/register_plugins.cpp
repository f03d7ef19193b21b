// The framework-level commands of the page, over the GTK shell.
#include <gio/gio.h>

#include <filesystem>

#include "platform/plugins/facilities.h"
#include "platform/plugins/gtk_dialogs.h"
#include "platform/plugins/gtk_drops.h"
#include "platform/plugins/gtk_windows.h"
#include "platform/plugins/sql_bridge.h"
#include "platform/plugins/portal_shortcuts.h"
#include "platform/plugins/x11_shortcuts.h"
#include "platform/shell.h"

namespace md::facilities {
namespace {

// The system's default handler for an address.
class GioLauncher : public UriLauncher {
 public:
  std::optional<std::string> launch(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string msg = error ? error->message : "no application opens this address";
    g_clear_error(&error);
    return msg;
  }
};

// The windows that take file drops.
bool takes_drops(std::string_view label) { return label == "main" || label == "tag_editor"; }

std::string data_dir() {
  return (std::filesystem::path(g_get_user_data_dir()) / "com.quillstonelabs.melodrift.beta").string();
}

// Everything the commands refer to lives as long as the process.
struct Services {
  explicit Services(platform::Shell& shell)
      : host(shell), dialogs(shell), sql(data_dir()) {}
  ShellFacilityHost host;
  GtkDialogHost dialogs;
  GioLauncher launcher;
  X11Shortcuts x11_shortcuts;
  // The desktop portal's global shortcuts where a Wayland session offers them.
  std::unique_ptr<ShortcutService> portal_shortcuts = make_portal_shortcuts();
  ShortcutService* shortcuts() { return portal_shortcuts ? portal_shortcuts.get() : &x11_shortcuts; }
  SqlConnections sql;
};

}  // namespace

void attach_drop_notices(platform::Shell& shell, platform::ShellWindow& window) {
  WebKitWebView* view = window.web_view();
  if (view == nullptr) return;
  std::string label = window.label();
  DropTarget::attach(view, [&shell, label](const nlohmann::ordered_json& payload) {
    if (auto w = shell.shell_window(label); w && w->alive()) w->emit_to_page(kDragDropEvent, payload);
  });
}

}  // namespace md::facilities

namespace md::platform {

void register_plugins(Shell& shell, CommandTable& plugins) {
  using namespace md::facilities;
  // One set per shell; kept until exit, since commands may run until then. A later shell
  // (only tests make more than one) replaces it.
  static Services* services = nullptr;
  delete services;
  services = new Services(shell);
  register_facility_commands(plugins, FacilityServices{&services->host, &services->dialogs, &services->launcher,
                                                       services->shortcuts(), &services->sql});
  shell.observe_windows([&shell](ShellWindow& w) {
    attach_window_notices(shell, w);
    if (takes_drops(w.label())) attach_drop_notices(shell, w);
  });
}

}  // namespace md::platform
