/*
 * Shows a file in the desktop's file manager and opens the desktop's page for default
 * applications. A reveal is a chain of asynchronous GLib calls: get the session bus, ask the file
 * manager over D-Bus to show the item, and fall back to opening the nearest existing folder when
 * there is no bus or no such service. One heap-allocated Reveal travels through the chain as user
 * data, and each way through ends in finish. The callbacks need a running GLib main loop.
 */
#include "platform/desktop/file_manager.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/desktop/session_bus.h"
#include "platform/gobject_ptr.h"

namespace md::desktop {

namespace {

// The state of one request. Whichever step holds the pointer must either hand it to the next
// asynchronous call or pass it to finish.
struct Reveal {
  std::string path;
  RevealDone done;
};

// Takes ownership and frees the request after the callback has run, so r must not be used after
// this call. No error means success.
void finish(Reveal* r, std::optional<std::string> error) {
  std::unique_ptr<Reveal> owned(r);
  if (owned->done) owned->done(std::move(error));
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reveal*>(data);
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &err)) return finish(r, std::nullopt);
  platform::GErrorPtr owned(err);
  finish(r, std::string(err ? err->message : "the folder could not be opened"));
}

// Without a file manager on the bus: the folder, never the file or anything below it.
void open_folder(Reveal* r) {
  // The search starts at the parent and climbs, so this works even when the file and its folder
  // are gone.
  auto dir = platform::adopt(g_file_new_for_path(nearest_existing_folder(r->path).c_str()));
  platform::GCharPtr uri(g_file_get_uri(dir.get()));
  g_app_info_launch_default_for_uri_async(uri.get(), nullptr, nullptr, on_folder_opened, r);
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reveal*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (reply) {
    g_variant_unref(reply);
    return finish(r, std::nullopt);
  }
  platform::GErrorPtr owned(err);
  // Only the errors that say nobody provides the service lead to the folder. Any other failure,
  // such as a timeout, is reported to the caller.
  if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return open_folder(r);
  finish(r, std::string(err ? err->message : "the file manager did not answer"));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reveal*>(data);
  auto conn = platform::adopt(g_bus_get_finish(result, nullptr));
  // The bus error is not asked for, since failing to connect has the same answer as having no file
  // manager: open the folder.
  if (!conn) return open_folder(r);
  // The path travels as a file URI, never as a command-line argument.
  auto file = platform::adopt(g_file_new_for_path(r->path.c_str()));
  platform::GCharPtr uri(g_file_get_uri(file.get()));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  // g_variant_new uses up the builder and the call takes the floating tuple, so neither is
  // released here. The second string is the startup id, left empty, and -1 asks for the default
  // timeout.
  g_dbus_connection_call(conn.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, r);
}

}  // namespace

std::string nearest_existing_folder(const std::string& path) {
  auto file = platform::adopt(g_file_new_for_path(path.c_str()));
  auto dir = platform::adopt(g_file_get_parent(file.get()));
  // For "/music/a/b.mp3" with "a" missing, "/music/a" is tried first and "/music" is returned. The
  // root has no parent, which ends the loop.
  while (dir) {
    if (g_file_query_file_type(dir.get(), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      platform::GCharPtr p(g_file_get_path(dir.get()));
      return p ? p.get() : "/";
    }
    dir = platform::adopt(g_file_get_parent(dir.get()));
  }
  return "/";
}

void reveal_in_file_manager(const std::string& path, RevealDone done) {
  // Owned by the callback chain from here on; finish deletes it.
  auto* r = new Reveal{path, std::move(done)};
  if (!session_bus_present()) return open_folder(r);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r);
}

namespace {

// The settings programs of the desktops that have a page for default applications.
const std::array<std::vector<const char*>, 2> kSettings = {{
    {"gnome-control-center", "default-apps"},
    {"systemsettings", "kcm_componentchooser"},
}};

}  // namespace

bool default_apps_settings_available() {
  for (const auto& argv_list : kSettings) {
    platform::GCharPtr found(g_find_program_in_path(argv_list[0]));
    if (found) return true;
  }
  return false;
}

void open_default_apps_settings() {
  for (const auto& argv_list : kSettings) {
    platform::GCharPtr found(g_find_program_in_path(argv_list[0]));
    if (!found) continue;
    // These pointers are borrowed from found and the table, and found lives until the spawn call
    // has returned. The list must end in a null pointer.
    std::vector<char*> argv;
    argv.push_back(found.get());
    for (std::size_t i = 1; i < argv_list.size(); ++i) argv.push_back(const_cast<char*>(argv_list[i]));
    argv.push_back(nullptr);
    GError* err = nullptr;
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    if (err) g_error_free(err);
    // The first installed program in table order is the one used; later entries are not tried.
    return;
  }
}

}  // namespace md::desktop
