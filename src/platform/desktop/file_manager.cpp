#include "platform/desktop/file_manager.h"

#include <gio/gio.h>

#include <array>
#include <vector>

#include "platform/desktop/session_bus.h"
#include "platform/gobject_ptr.h"

namespace md::desktop {

namespace {

struct ErrorOwner {
  GError* e = nullptr;
  ~ErrorOwner() {
    if (e) g_error_free(e);
  }
  std::string text() const { return e ? e->message : "unknown error"; }
};

bool show_items(const std::string& uri) {
  if (!session_bus_present()) return false;
  ErrorOwner err;
  auto conn = platform::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e));
  if (!conn) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      conn.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err.e);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::optional<std::string> reveal_in_file_manager(const std::string& path) {
  // The path travels as a file URI, never as a command-line argument.
  auto file = platform::adopt(g_file_new_for_path(path.c_str()));
  platform::GCharPtr uri(g_file_get_uri(file.get()));
  if (show_items(uri.get())) return std::nullopt;

  auto parent = platform::adopt(g_file_get_parent(file.get()));
  platform::GCharPtr folder_uri(g_file_get_uri(parent ? parent.get() : file.get()));
  ErrorOwner err;
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &err.e)) return std::nullopt;
  return err.text();
}

void open_default_apps_settings() {
  // The settings programs of the common desktops, with the page for default applications.
  static const std::array<std::vector<const char*>, 4> kCandidates = {{
      {"gnome-control-center", "default-apps"},
      {"xfce4-mime-settings"},
      {"systemsettings", "kcm_componentchooser"},
      {"cinnamon-settings", "default"},
  }};
  for (const auto& argv_list : kCandidates) {
    platform::GCharPtr found(g_find_program_in_path(argv_list[0]));
    if (!found) continue;
    std::vector<char*> argv;
    argv.push_back(found.get());
    for (std::size_t i = 1; i < argv_list.size(); ++i) argv.push_back(const_cast<char*>(argv_list[i]));
    argv.push_back(nullptr);
    GError* err = nullptr;
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    if (err) g_error_free(err);
    return;
  }
}

}  // namespace md::desktop
