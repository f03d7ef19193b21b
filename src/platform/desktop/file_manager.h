#pragma once
// Showing a file selected in the file manager, and opening the desktop's default-apps
// settings.
#include <optional>
#include <string>

namespace md::desktop {

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the
// file selected; when that fails, opens the file's folder with its default handler.
// Answers the error text when neither worked. A relative path is taken from the current
// folder. Main thread (the fallback may start a program).
std::optional<std::string> reveal_in_file_manager(const std::string& path);

// Starts the desktop's default-applications settings when one is installed; does not wait
// and reports nothing.
void open_default_apps_settings();

}  // namespace md::desktop
