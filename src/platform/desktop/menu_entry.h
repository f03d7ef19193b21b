#pragma once
// One entry of a native context menu, as the GTK layer shows it. No GTK.
#include <optional>
#include <string>

namespace md::desktop {

struct MenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+T": modifier words and one key

  bool operator==(const MenuEntry&) const = default;
};

}  // namespace md::desktop
