/*
 * Pins the settings compiled into the program and the version parser. The first test builds the
 * context from default input and compares its package, window and icon values with fixed ones, so
 * changing a built-in value means changing it here too. The second gives parse_semver well-formed
 * and malformed texts.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"

namespace {

TEST(Config, BuiltInContext) {
  auto ctx = md::config::build_app_context({});
  // Stops here on failure, because everything below dereferences ctx.
  ASSERT_TRUE(ctx);
  const auto& p = ctx->package;
  EXPECT_EQ(p.product_name, "MELODRIFT BETA");
  EXPECT_EQ(p.version, "0.9.3");
  EXPECT_EQ(p.semver.major, 0u);
  EXPECT_EQ(p.semver.minor, 9u);
  EXPECT_EQ(p.semver.patch, 3u);
  EXPECT_EQ(p.identifier, "com.quillstonelabs.melodrift.beta");
  EXPECT_EQ(p.description, "A High-Performance Music Player");
  EXPECT_EQ(p.program_name, "melodrift");

  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "MELODRIFT BETA");
  EXPECT_EQ(w.width, 320);
  EXPECT_EQ(w.height, 490);
  EXPECT_EQ(w.min_width, 320);
  EXPECT_EQ(w.min_height, 490);
  EXPECT_EQ(w.max_width, 480);
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);

  const auto& icon = ctx->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes a pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Transparent corners, an opaque middle.
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha of row 16, column 16: pixel 528, byte 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 0xff);
}

TEST(Config, SemVer) {
  struct C {
    const char* text;
    bool ok;
  };
  for (const C& c : {C{"0.9.3", true}, C{"10.20.30", true}, C{"0.9", false}, C{"0.9.3.1", false},
                     C{"01.9.3", false}, C{"0.9.x", false}, C{"", false}, C{"0.9.3 ", false},
                     C{"99999999999.0.0", false}}) {
    EXPECT_EQ(md::config::parse_semver(c.text).has_value(), c.ok) << c.text;
  }
}

}  // namespace
