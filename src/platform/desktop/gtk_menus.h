#pragma once
// Native context menus over GTK 3. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/menu_entry.h"
#include "platform/shell.h"

namespace md::desktop {

// Shows the entries as a pop-up menu over the window at the pointer and returns at once.
// `on_closed` runs when the menu closes (chosen or dismissed); then, for a chosen item,
// `on_chosen` runs with its id from the main loop. Answers an error text when the menu
// could not be built or shown (neither callback runs then).
std::optional<std::string> popup_menu(platform::ShellWindow& window, const std::vector<MenuEntry>& entries,
                                      std::function<void()> on_closed,
                                      std::function<void(std::string id)> on_chosen);

// "CmdOrCtrl+T" as a GDK key and modifiers; false when it does not read.
bool parse_menu_accelerator(const std::string& text, unsigned& key, unsigned& modifiers);

}  // namespace md::desktop
