#pragma once
// Global-shortcut accelerators: modifier words and one key joined with "+", as the page
// writes them ("Control+Alt+P", "Command+Shift+]", "ArrowUp", "F5"). Pure text work; the
// key comes out as an X keysym value (the numbers only, nothing of Xlib is linked).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace md::facilities {

enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,  // "Command": the Windows / Super key here
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::uint32_t keysym = 0;    // X keysym of the key (lower-case form for letters)

  bool operator==(const Accelerator&) const = default;
};

struct AcceleratorParse {
  std::optional<Accelerator> accelerator;
  std::string error;  // set when accelerator is empty
};

// Modifier words (any letter case): "Command", "Cmd", "Super", "Meta", "Control", "Ctrl",
// "Shift", "Alt", "Option", "CommandOrControl", "CmdOrCtrl" (the last two are Control here).
// Keys: letters, digits, "Space", the web platform's key names ("ArrowUp", "Enter",
// "PageDown", "F1".."F24", "MediaPlayPause" ...), its physical key codes ("KeyA", "Digit1",
// "Backquote", "BracketLeft", "Numpad5" ...) and the symbol characters themselves ("]").
AcceleratorParse parse_accelerator(std::string_view text);

}  // namespace md::facilities
