/*
 * Turns the text of a keyboard shortcut into modifier bits and one X keysym, or into a message
 * saying why it cannot. The text is split at each "+"; every piece but the last must be a modifier
 * word, and the last must be a key, looked up by its form first and in a table of names after
 * that. The tables are constant and nothing is kept between calls. The pieces are views into the
 * caller's text, but the result holds none of them.
 */
#include "platform/plugins/accelerator.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <vector>

namespace md::facilities {
namespace {

// Shared by both key tables: kNamedKeys is searched without regard to letter case, kSymbols by
// exact match.
struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// Named keys, compared without regard to letter case. Web key names and physical key codes
// that mean the same key both appear.
constexpr NamedKey kNamedKeys[] = {
    {"Space", XK_space},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
    {"Enter", XK_Return},
    {"Return", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Esc", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"ContextMenu", XK_Menu},
    {"Backquote", XK_grave},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Backslash", XK_backslash},
    {"IntlBackslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Plus", XK_plus},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
};

// One-character keys other than letters and digits.
constexpr NamedKey kSymbols[] = {
    {"`", XK_grave},      {"[", XK_bracketleft}, {"]", XK_bracketright}, {",", XK_comma},
    {".", XK_period},     {"/", XK_slash},       {"\\", XK_backslash},   {";", XK_semicolon},
    {"'", XK_apostrophe}, {"-", XK_minus},       {"=", XK_equal},
};

struct NamedModifier {
  std::string_view name;
  std::uint8_t bit;
};

// Several words share one bit, and duplicates are found by bit, so "Ctrl+Control+P" is refused
// just as "Ctrl+Ctrl+P" is.
constexpr NamedModifier kModifiers[] = {
    {"Command", kSuper},          {"Cmd", kSuper},       {"Super", kSuper},     {"Meta", kSuper},
    {"Control", kControl},        {"Ctrl", kControl},    {"Shift", kShift},     {"Alt", kAlt},
    {"Option", kAlt},             {"CommandOrControl", kControl},               {"CmdOrCtrl", kControl},
    {"CommandOrCtrl", kControl},  {"CmdOrControl", kControl},
};

// The casts matter: std::tolower is undefined for negative values, which a plain char holding a
// non-ASCII byte can have.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Returns a view into the same text; one made only of white space comes out empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Plain ranges, so the answer does not change with the C locale as std::isalpha can.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The key must not be empty, since key[0] is read without a check; both uses in parse_accelerator
// rule that out first. No match gives nullopt.
std::optional<std::uint32_t> key_of(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    // Upper and lower case give the same keysym: "P" and "p" are both XK_a + 15, which is XK_p.
    if (is_ascii_letter(c)) return static_cast<std::uint32_t>(XK_a + (std::tolower(static_cast<unsigned char>(c)) - 'a'));
    if (is_digit(c)) return static_cast<std::uint32_t>(XK_0 + (c - '0'));
    if (c == ' ') return static_cast<std::uint32_t>(XK_space);
    for (const auto& s : kSymbols)
      if (s.name == key) return s.keysym;
    return std::nullopt;
  }
  // Physical key codes: "KeyA", "Digit1", "Numpad1".
  if (key.size() == 4 && istarts_with(key, "Key") && is_ascii_letter(key[3])) return key_of(key.substr(3));
  // The last character goes through the one-character case above: "Digit7" becomes "7" and then
  // XK_0 + 7. Keypad digits have keysyms of their own and so are worked out separately.
  if (key.size() == 6 && istarts_with(key, "Digit") && is_digit(key[5])) return key_of(key.substr(5));
  if (key.size() == 7 && istarts_with(key, "Numpad") && is_digit(key[6]))
    return static_cast<std::uint32_t>(XK_KP_0 + (key[6] - '0'));
  // Function keys F1..F24.
  if ((key[0] == 'F' || key[0] == 'f') && key.size() <= 3) {
    // At most two characters follow the F, so n cannot overflow. "F12" gives n = 1, then 12, and
    // the result XK_F1 + 11.
    int n = 0;
    for (char c : key.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // A lone "F" was taken as a letter above, so key[1] exists here. The test on it refuses "F0"
    // and spellings such as "F05".
    if (key[1] == '0' || n < 1 || n > 24) return std::nullopt;
    return static_cast<std::uint32_t>(XK_F1 + (n - 1));
  }
  for (const auto& k : kNamedKeys)
    if (iequals(k.name, key)) return k.keysym;
  return std::nullopt;
}

}  // namespace

AcceleratorParse parse_accelerator(std::string_view text) {
  AcceleratorParse out;
  // Returns a copy of out with only the error set, so a failed parse never carries an accelerator.
  auto fail = [&](std::string why) {
    out.error = "Couldn't parse shortcut \"" + std::string(text) + "\": " + why;
    return out;
  };
  std::string_view rest = trim(text);
  if (rest.empty()) return fail("it is empty");

  // There is at least one token even without a "+", which the loop bound and tokens.back() below
  // rely on. "Control+Alt+P" gives three. "Control++" gives "Control" and two empty ones, so it is
  // refused; the plus key is written "Plus".
  std::vector<std::string_view> tokens;
  for (;;) {
    std::size_t plus = rest.find('+');
    if (plus == std::string_view::npos) {
      tokens.push_back(trim(rest));
      break;
    }
    tokens.push_back(trim(rest.substr(0, plus)));
    rest = rest.substr(plus + 1);
  }

  Accelerator acc;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string_view word = tokens[i];
    if (word.empty()) return fail("a \"+\" has no modifier before it");
    const NamedModifier* found = nullptr;
    for (const auto& m : kModifiers)
      if (iequals(m.name, word)) found = &m;
    if (found == nullptr) {
      // Tells two mistakes apart: "A+B" names a second key, while "Foo+B" has a word that is
      // neither key nor modifier.
      if (key_of(word)) return fail("it names more than one key");
      return fail("unknown modifier \"" + std::string(word) + "\"");
    }
    if (acc.modifiers & found->bit) return fail("the modifier \"" + std::string(word) + "\" appears twice");
    acc.modifiers |= found->bit;
  }

  std::string_view key = tokens.back();
  // Reached by text such as "Control+", where nothing follows the last "+".
  if (key.empty()) return fail("it has no key");
  for (const auto& m : kModifiers)
    if (iequals(m.name, key)) return fail("it has no key, only modifiers");
  auto sym = key_of(key);
  if (!sym) return fail("unknown key \"" + std::string(key) + "\"");
  acc.keysym = *sym;
  out.accelerator = acc;
  return out;
}

}  // namespace md::facilities
