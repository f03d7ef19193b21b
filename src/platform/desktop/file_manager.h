#pragma once
// Showing a file selected in the file manager, and opening the desktop's default-apps
// settings.
#include <functional>
#include <optional>
#include <string>

namespace md::desktop {

using RevealDone = std::function<void(std::optional<std::string> error)>;

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the
// file selected, without waiting for it: `done` runs later on the calling thread's main
// context, with nullopt once the file manager answered, or its error text. Only when no
// program owns (or can be started for) that name does it open the nearest existing
// folder above the path with the folder's default handler instead; a file is never
// opened. A relative path is taken from the current folder.
void reveal_in_file_manager(const std::string& path, RevealDone done);

// The nearest folder above `path` that exists ("/" at the end).
std::string nearest_existing_folder(const std::string& path);

// Whether the desktop's default-applications settings (GNOME's or KDE's) are installed.
bool default_apps_settings_available();

// Starts those settings when they are installed; does not wait and reports nothing.
void open_default_apps_settings();

}  // namespace md::desktop
