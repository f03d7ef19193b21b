#pragma once
// The entries of the three native context menus. No GTK: the GTK layer shows them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/menu_entry.h"

namespace md::system {

using MenuEntry = desktop::MenuEntry;

std::vector<MenuEntry> window_menu(bool always_on_top, bool compact);
std::vector<MenuEntry> track_menu(std::uint64_t index, std::string_view name);
std::vector<MenuEntry> playlist_menu();

}  // namespace md::system
