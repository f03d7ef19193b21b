/*
 * Checks the text that crosses a boundary of the program: command line arguments and paths made
 * valid UTF-8, messages between instances, socket names, calls from the page and the scripts sent
 * back to it. All of it is tested as functions from input to output, with no web view or socket.
 * Many tests pair accepted input with a list of near misses that must be refused, and the script
 * tests look for exact pieces of the generated JavaScript.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "config/app_config.h"
#include "platform/core/instance_message.h"
#include "platform/core/page_script.h"
#include "platform/core/render_policy.h"
#include "platform/core/text.h"

namespace {

using md::platform::to_valid_utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  struct C {
    std::string in, out;
  };
  // A sequence cut short gives one replacement for all its bytes: E6 97 begins a valid three-byte
  // character, so it yields one. Bytes that cannot belong together are replaced singly: A0 may not
  // follow ED, so ED A0 80 yields three. "bad\xFF" and "byte" are separate literals because the b
  // would otherwise be read as another hex digit. The last row gives its length, as a plain
  // literal would end at the zero byte.
  const C cases[] = {
      {"", ""},
      {"plain /music/a b.mp3", "plain /music/a b.mp3"},
      {"\xC3\xBC\xE6\x97\xA5\xF0\x9F\x8E\xB5", "\xC3\xBC\xE6\x97\xA5\xF0\x9F\x8E\xB5"},  // ü 日 🎵
      {"bad\xFF" "byte", "bad" + R + "byte"},
      {"\x80", R},
      {"\xC3", R},                              // truncated at the end
      {"\xC3x", R + "x"},                       // truncated before ASCII
      {"\xE6\x97", R},                          // truncated three-byte: one replacement
      {"\xF0\x9F\x8E", R},                      // truncated four-byte: one replacement
      {"\xC0\xAF", R + R},                      // overlong
      {"\xE0\x80\xAF", R + R + R},              // overlong three-byte
      {"\xED\xA0\x80", R + R + R},              // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xF5", R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

// Empty arguments keep their place, so positions in the result match those in argv, and an invalid
// byte changes only the argument it is in.
TEST(Text, ArgumentsAreConvertedOneByOne) {
  const char* argv[] = {"/usr/bin/melodrift", "a b.mp3", "\xFFx", ""};
  auto got = md::platform::arguments_as_utf8(4, argv);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], "a b.mp3");
  EXPECT_EQ(got[2], R + "x");
  EXPECT_EQ(got[3], "");
}

TEST(Text, EventNames) {
  for (const char* ok : {"file-opened", "window:drag-drop", "a/b_c", "X1"})
    EXPECT_TRUE(md::platform::is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "with space", "quote\"", "semi;colon", "dot.name", "ü", "a\nb"})
    EXPECT_FALSE(md::platform::is_valid_event_name(bad)) << bad;
}

// The round trip is not exact for invalid UTF-8: the bytes FF and FE come back as replacement
// characters in the arguments and in the folder. Everything else must return unchanged.
TEST(InstanceMessage, RoundTripsAndRefusesOtherShapes) {
  md::platform::InstanceMessage m{{"/usr/bin/melodrift", "/m/a b.mp3", "\xFF"}, "/home/u/\xFE"};
  auto back = md::platform::decode_instance_message(md::platform::encode_instance_message(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->args, (std::vector<std::string>{"/usr/bin/melodrift", "/m/a b.mp3", R}));
  EXPECT_EQ(back->cwd, "/home/u/" + R);

  // Covers unparsable text, the wrong outer type, missing members and members of the wrong type,
  // down to a number inside the argument list.
  for (const char* bad : {"", "[]", "{}", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                          R"({"args":[],"cwd":3})", R"({"args":[])", "\xFF"}) {
    EXPECT_FALSE(md::platform::decode_instance_message(bad).has_value()) << bad;
  }
  EXPECT_FALSE(md::platform::decode_instance_message(std::string(md::platform::kMaxInstanceMessage + 1, ' ')));
}

// Equal inputs must give equal names, or a later start could not find the running one. Changing
// just the uid, the folder or the secret must each give another name.
TEST(InstanceMessage, SocketNameFollowsUserDataFolderAndSecret) {
  using md::platform::instance_socket_name;
  const std::string key(32, 'a');
  auto a = instance_socket_name("com.x", 1000, "/home/a/.local/share/melodrift", key);
  EXPECT_EQ(a, instance_socket_name("com.x", 1000, "/home/a/.local/share/melodrift", key));
  EXPECT_NE(a, instance_socket_name("com.x", 1001, "/home/a/.local/share/melodrift", key));
  EXPECT_NE(a, instance_socket_name("com.x", 1000, "/tmp/other/melodrift", key));
  EXPECT_NE(a, instance_socket_name("com.x", 1000, "/home/a/.local/share/melodrift", std::string(32, 'b')));
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(a.rfind("com.x-1000-", 0), 0u);
  // Uses the largest 32-bit uid, ten digits long. Linux allows 108 bytes in a socket address path
  // and the leading zero byte of an abstract name takes one, so a name below 107 fits.
  EXPECT_LT(instance_socket_name(md::config::kIdentifier, 4294967295u, "/d", key).size(), 107u);
}

// A call is an array of exactly three items: a string, the arguments and a bool. Null arguments
// are accepted, but a missing or extra item is not, nor is a lone surrogate escape inside a
// string.
TEST(PageScript, CallsAreReadOnlyInTheirOwnShape) {
  md::platform::PageCall call;
  ASSERT_TRUE(md::platform::parse_page_call(R"(["set_volume",{"volume":0.5},false])", call));
  EXPECT_EQ(call.name, "set_volume");
  EXPECT_EQ(call.args["volume"], 0.5);
  EXPECT_FALSE(call.bytes_payload);
  ASSERT_TRUE(md::platform::parse_page_call(R"(["x",null,true])", call));
  EXPECT_TRUE(call.args.is_null());
  EXPECT_TRUE(call.bytes_payload);
  for (const char* bad : {"", "null", R"({"cmd":"x"})", R"(["x",{}])", R"([1,{},false])", R"(["x",{},"no"])",
                          R"(["x",{},false,1])", R"(["x",{"a":"\ud800"},false])"}) {
    EXPECT_FALSE(md::platform::parse_page_call(bad, call)) << bad;
  }
}

namespace {
// A call whose arguments nest `levels` arrays or objects, innermost `inner`.
std::string nested_call(std::size_t levels, bool objects, const std::string& inner = "1") {
  // The level count covers the arguments only, not the outer array of the call: two levels of
  // objects give ["plugin:event|emit",{"k":{"k":1}},false].
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += objects ? "{\"k\":" : "[";
    close += objects ? "}" : "]";
  }
  return R"(["plugin:event|emit",)" + open + inner + close + ",false]";
}
}  // namespace

// Pins the limit from both sides, 512 accepted and 513 refused, for arrays and objects alike. The
// rows with 100000 levels are there because code that recurses once per level could run out of
// stack on them; they must be refused with the same message.
TEST(PageScript, ArgumentsNestAtMost512Levels) {
  const std::string refused = "The call was refused: its arguments nest more than 512 levels of arrays and objects";
  struct Case {
    std::string message;
    bool accepted;
  };
  const Case cases[] = {
      {nested_call(512, false), true},
      {nested_call(512, true), true},
      {nested_call(513, false), false},
      {nested_call(513, true), false},
      {nested_call(100000, false), false},
      {nested_call(100000, true), false},
      // Brackets in strings are text, not nesting; escaped quotes do not end a string.
      {nested_call(512, false, R"("[[[[{{{{\"[[[[")"), true},
      {nested_call(2, true, "\"" + std::string(5000, '[') + "\""), true},
  };
  for (const auto& c : cases) {
    md::platform::PageCall call;
    std::string why;
    // Prints only the start of the message, as the deepest ones are hundreds of thousands of
    // characters long.
    EXPECT_EQ(md::platform::parse_page_call(c.message, call, &why), c.accepted) << c.message.substr(0, 60);
    if (c.accepted) {
      // What is accepted can be dumped again (the event payload path) without trouble.
      EXPECT_FALSE(call.args.dump().empty());
    } else {
      EXPECT_EQ(why, refused);
    }
  }
  // An unreadable message keeps its own reason.
  md::platform::PageCall call;
  std::string why;
  EXPECT_FALSE(md::platform::parse_page_call("[1,2,3]", call, &why));
  EXPECT_EQ(why, "The call could not be read: it is not a command name with JSON arguments");
}

// A batch is one JSON array of [name, payload] pairs in the order given. Payloads are already JSON
// text and must arrive as values, not as strings: "1.5" becomes the number 1.5. Names are plain
// text and need quoting, which the second event's quote and closing tag put to the test.
TEST(PageScript, DeliveryKeepsOrderAndQuotesNames) {
  md::platform::PendingEvent a{"time-update", "1.5"}, b{"odd\"name</script>", R"({"k":"\u2028"})"},
      c{"sync-settings", R"({"playlist":[{"id":"x","name":"\ud83c\udfb5 A \"B\""}],"currentIndex":0})"};
  std::string batch = md::platform::delivery_batch({&a, &b, &c});
  auto parsed = nlohmann::json::parse(batch, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << batch;
  // Compares parsed values, so the batch is free to escape characters differently.
  EXPECT_EQ(parsed, nlohmann::json::parse(R"([["time-update",1.5],["odd\"name</script>",{"k":"\u2028"}],)"
                                          R"(["sync-settings",{"playlist":[{"id":"x","name":"\ud83c\udfb5 A \"B\""}],"currentIndex":0}]])"));
  // The label ends up inside a JavaScript string literal, where an unescaped quote would end it
  // early and break the script.
  EXPECT_NE(md::platform::bridge_script("tag\"editor").find(R"(var label = "tag\"editor";)"), std::string::npos);
}

// Only an unset variable and "0" keep compositing on here; "1", "yes" and even the empty string
// turn it off. This differs from Mesa's switch, where an empty value leaves things as they are.
TEST(PageScript, TellsThePageHowItsViewDraws) {
  struct Case {
    const char* variable;  // WEBKIT_DISABLE_COMPOSITING_MODE, or none
    bool composited;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"0", true}, Case{"1", false}, Case{"", false}, Case{"yes", false}}) {
    bool composited = md::platform::views_composite(c.variable);
    EXPECT_EQ(composited, c.composited) << (c.variable ? c.variable : "(unset)");
    std::string s = md::platform::bridge_script("main", false, composited);
    EXPECT_NE(s.find(composited ? "var composited = true;" : "var composited = false;"), std::string::npos);
    // The value has to be both declared and passed on in the object the page reads, so both pieces
    // of text are looked for.
    EXPECT_NE(s.find("composited: composited"), std::string::npos);
  }
  // The page learns whether its compositing runs on the CPU; never without compositing.
  for (auto [composited, software, shown] : {std::tuple{true, true, "true"}, std::tuple{true, false, "false"},
                                             std::tuple{false, true, "false"}}) {
    // The third row asks for software without compositing and must still show false, so the script
    // cannot simply copy the argument.
    std::string s = md::platform::bridge_script("main", false, composited, software);
    EXPECT_NE(s.find(std::string("var softwareCompositing = ") + shown + ";"), std::string::npos)
        << composited << software;
    EXPECT_NE(s.find("softwareCompositing: softwareCompositing"), std::string::npos);
  }
}

}  // namespace
