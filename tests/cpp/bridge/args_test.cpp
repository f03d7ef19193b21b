/*
 * Checks how command arguments are bound from a JSON object, and the exact error text when that
 * fails. Each failing case asks Args for one argument by name and type, and bind_error turns the
 * thrown BindError into a string to compare. The other tests cover values that must bind, and
 * calls that come with no JSON object at all.
 */
#include <gtest/gtest.h>

#include "lib/bridge/args.h"

using md::Args;
using md::BindError;
using nlohmann::json;

namespace {
// A call that binds without throwing yields "<bound>", so a missing error shows up as a readable
// mismatch. Exceptions of other types pass through and fail the test.
std::string bind_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const BindError& e) {
    return e.what();
  }
  return "<bound>";
}
}  // namespace

TEST(Args, BindingMessages) {
  struct Case {
    const char* args;
    std::function<void(const Args&)> bind;
    const char* message;
  };
  // The wording depends on how the value is wrong: -1 is an integer outside the range of u64 and
  // gives "invalid value", while 2.5 and "0" are of the wrong kind and give "invalid type". Errors
  // inside a list or a nested object are reported under the outer argument's name, as with `paths`
  // and `update`.
  const Case cases[] = {
      {R"({})", [](const Args& a) { a.text("path"); },
       "invalid args `path` for command `play_track`: command play_track missing required key path"},
      {R"({"path":3})", [](const Args& a) { a.text("path"); },
       "invalid args `path` for command `play_track`: invalid type: integer `3`, expected a string"},
      {R"({"index":-1})", [](const Args& a) { a.index("index"); },
       "invalid args `index` for command `play_track`: invalid value: integer `-1`, expected u64"},
      {R"({"index":2.5})", [](const Args& a) { a.index("index"); },
       "invalid args `index` for command `play_track`: invalid type: floating point `2.5`, expected u64"},
      {R"({"index":"0"})", [](const Args& a) { a.index("index"); },
       "invalid args `index` for command `play_track`: invalid type: string \"0\", expected u64"},
      {R"({"play":null})", [](const Args& a) { a.boolean("play"); },
       "invalid args `play` for command `play_track`: invalid type: null, expected a boolean"},
      {R"({"startTime":"1"})", [](const Args& a) { a.optional_f64("startTime"); },
       "invalid args `startTime` for command `play_track`: invalid type: string \"1\", expected f64"},
      {R"({"paths":["a",1]})", [](const Args& a) { a.text_list("paths"); },
       "invalid args `paths` for command `play_track`: invalid type: integer `1`, expected a string"},
      {R"({"update":{"path":"p"}})", [](const Args& a) { a.track("update"); },
       "invalid args `update` for command `play_track`: missing field `name`"},
  };
  for (const auto& c : cases) {
    json obj = json::parse(c.args);
    Args a("play_track", &obj);
    EXPECT_EQ(bind_error([&] { c.bind(a); }), c.message) << c.args;
  }
}

TEST(Args, AcceptedValues) {
  json obj = json::parse(R"({"volume":1.5,"index":0,"startTime":null,"big":18446744073709551615,
                              "extra":{"ignored":true}})");
  Args a("x", &obj);
  EXPECT_FLOAT_EQ(a.f32("volume"), 1.5f);
  EXPECT_EQ(a.index("index"), 0u);
  // This is the largest u64. It fits neither a signed 64-bit integer nor a double exactly, so it
  // has to stay an unsigned integer from parsing to binding.
  EXPECT_EQ(a.index("big"), 18446744073709551615ull);
  // An optional argument is empty both when it is null, as startTime is, and when the key is
  // absent, as endTime is.
  EXPECT_FALSE(a.optional_f64("startTime").has_value());
  EXPECT_FALSE(a.optional_f64("endTime").has_value());
}

TEST(Args, BytesPayloadAndMissingArgumentObject) {
  // The third argument marks the call as carrying raw bytes, which changes the message. With a
  // null object and no such mark, as in `none` below, the key is simply reported missing.
  Args bytes("save_m3u", nullptr, true);
  EXPECT_EQ(bind_error([&] { bytes.text("path"); }),
            "invalid args `path` for command `save_m3u`: command save_m3u expected a value for key path "
            "but the IPC call used a bytes payload");
  Args none("seek_track", nullptr);
  EXPECT_EQ(bind_error([&] { none.f64("seconds"); }),
            "invalid args `seconds` for command `seek_track`: command seek_track missing required key seconds");
}
