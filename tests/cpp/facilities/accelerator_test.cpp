/*
 * Checks the accelerator parser from two tables, one of texts it must accept and one of texts it
 * must refuse. An accepted text yields a modifier mask and an X keysym; a refused one yields no
 * accelerator and a message holding a fixed prefix plus the specific reason. A separate test
 * compares parsed values, so that two spellings of one key count as equal.
 */
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "platform/plugins/accelerator.h"

using namespace md::facilities;

namespace {

// The mask must match exactly, so an extra modifier fails the row as surely as a lacking one; 0
// means a bare key. Letters are expected as lower-case keysyms even with Shift: "Command+Shift+K"
// gives XK_k.
struct Good {
  const char* text;
  std::uint8_t modifiers;
  std::uint32_t keysym;
};

// The key classes the page writes: letters, digits, symbols, "Space", web key names,
// physical key codes, function keys; with each modifier word.
const Good kGood[] = {
    {"Control+Alt+P", kControl | kAlt, XK_p},
    {"Command+Shift+K", kSuper | kShift, XK_k},
    {"Command+Shift+]", kSuper | kShift, XK_bracketright},
    {"Shift+[", kShift, XK_bracketleft},
    {"Alt+,", kAlt, XK_comma},
    {"Control+`", kControl, XK_grave},
    {"Alt+Backquote", kAlt, XK_grave},
    {"Alt+BracketRight", kAlt, XK_bracketright},
    {"Control+Shift+/", kControl | kShift, XK_slash},
    {"Shift+1", kShift, XK_1},
    {"Control+Digit7", kControl, XK_7},
    {"Alt+KeyQ", kAlt, XK_q},
    {"Space", 0, XK_space},
    {"Control+Space", kControl, XK_space},
    {"ArrowUp", 0, XK_Up},
    {"Alt+ArrowLeft", kAlt, XK_Left},
    {"F1", 0, XK_F1},
    {"Shift+F12", kShift, XK_F12},
    {"F24", 0, XK_F24},
    {"Control+Enter", kControl, XK_Return},
    {"PageDown", 0, XK_Page_Down},
    {"Control+Numpad5", kControl, XK_KP_5},
    {"MediaPlayPause", 0, XF86XK_AudioPlay},
    {"Control+Shift+Alt+Command+Z", kControl | kShift | kAlt | kSuper, XK_z},
    // Word spellings and letter case.
    {"Ctrl+Shift+A", kControl | kShift, XK_a},
    {"control+alt+p", kControl | kAlt, XK_p},
    {"Cmd+T", kSuper, XK_t},
    {"Super+T", kSuper, XK_t},
    {"Option+O", kAlt, XK_o},
    {"CommandOrControl+S", kControl, XK_s},
    {" Control + Alt + P ", kControl | kAlt, XK_p},
};

TEST(Accelerator, ParsesEveryKeyClassAndModifierWord) {
  for (const auto& g : kGood) {
    SCOPED_TRACE(g.text);
    auto p = parse_accelerator(g.text);
    // Stops before the empty optional is dereferenced below. It also ends the test, so later rows
    // don't run after a parse failure.
    ASSERT_TRUE(p.accelerator.has_value()) << p.error;
    EXPECT_EQ(p.accelerator->modifiers, g.modifiers);
    EXPECT_EQ(p.accelerator->keysym, g.keysym);
  }
}

TEST(Accelerator, SameKeyInDifferentSpellingsIsOneAccelerator) {
  EXPECT_EQ(parse_accelerator("Control+Alt+P").accelerator, parse_accelerator("alt+ctrl+p").accelerator);
  EXPECT_EQ(parse_accelerator("Shift+]").accelerator, parse_accelerator("Shift+BracketRight").accelerator);
  EXPECT_NE(parse_accelerator("Shift+]").accelerator, parse_accelerator("]").accelerator);
}

struct Bad {
  const char* text;
  const char* reason;  // part of the message
};

// An empty piece before a plus counts as an absent modifier: "Control++P" splits into "Control",
// "" and "P". Function keys run from F1 to F24 without leading zeros. The last two rows hold a
// valid two-byte UTF-8 letter and a lone byte that isn't valid UTF-8; both must end as an unknown
// key.
const Bad kBad[] = {
    {"", "empty"},
    {"   ", "empty"},
    {"Control+", "no key"},
    {"+", "no modifier"},
    {"Control++P", "no modifier"},
    {"Control", "only modifiers"},
    {"Control+Shift", "only modifiers"},
    {"Hyper+P", "unknown modifier \"Hyper\""},
    {"A+B", "more than one key"},
    {"Control+Foo", "unknown key \"Foo\""},
    {"F0", "unknown key"},
    {"F25", "unknown key"},
    {"F01", "unknown key"},
    {"Shift+Shift+A", "appears twice"},
    {"Ctrl+Control+A", "appears twice"},
    {"Control+\xc3\xa9", "unknown key"},
    {"Control+\xff", "unknown key"},
};

TEST(Accelerator, RefusesBadInputWithItsReason) {
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.text);
    auto p = parse_accelerator(b.text);
    EXPECT_FALSE(p.accelerator.has_value());
    EXPECT_NE(p.error.find("Couldn't parse shortcut"), std::string::npos) << p.error;
    EXPECT_NE(p.error.find(b.reason), std::string::npos) << p.error;
  }
}

}  // namespace
