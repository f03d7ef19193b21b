/*
 * Checks base64 in both directions and the data URLs built on it. Decoding is strict: text that
 * the encoder would not produce is refused, not repaired.
 */
#include <gtest/gtest.h>

#include "metadata/data_url.h"

TEST(Base64, RoundTripsEveryTailLength) {
  for (std::size_t n = 0; n < 10; ++n) {
    std::vector<std::uint8_t> bytes(n);
    // Values start high and wrap past 255: i = 2 gives 254 and i = 3 gives 5. Lengths 0 to 9 cover
    // each remainder modulo 3, so each form of padding occurs.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
    auto text = md::base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = md::base64_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(md::base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(Base64, StrictDecoderRefusesNonCanonicalText) {
  // "Zm9vYh==" differs from the valid "Zm9vYg==" only in the four unused low bits of 'h', which
  // must be zero. "Zm-_" uses the URL-safe alphabet, which is refused too.
  const char* bad[] = {"Zm9vYg=",  "Zm9vYg", "Zm9v Yg==", "Zm9vYh==", "Zg=a", "Z===",
                       "Zm9vYg==Zm9v", "Zm-_", "Zm9vYg\n=="};
  for (auto b : bad) EXPECT_FALSE(md::base64_decode(b).has_value()) << b;
  EXPECT_TRUE(md::base64_decode("").has_value());
}

TEST(DataUrl, EncodeAndDecodeKinds) {
  EXPECT_EQ(md::to_data_url("image/png", nullptr, 0), "data:image/png;base64,");
  struct Case {
    const char* text;
    bool ok;
    md::PictureKind kind;
  };
  // Only the media type before the comma decides the kind, and webp falls back to Jpeg. AAEC
  // decodes to the bytes 0, 1, 2. The kind in the failing rows is a filler that is not compared.
  const Case cases[] = {
      {"data:image/png;base64,AAEC", true, md::PictureKind::Png},
      {"data:image/webp;base64,AAEC", true, md::PictureKind::Jpeg},
      {"data:image/jpeg;base64,AAEC;image/png", false, md::PictureKind::Jpeg},  // tail is not base64
      {"data:x;base64,AAEC#image/png", false, md::PictureKind::Jpeg},
      {"data:text/plain,image/png", false, md::PictureKind::Jpeg},
      {"data:image/png;base64", false, md::PictureKind::Jpeg},  // no comma
      {"image/png;base64,AAEC", false, md::PictureKind::Jpeg},  // no data: prefix
  };
  for (const auto& c : cases) {
    auto d = md::decode_data_url(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    if (d && c.ok) {
      EXPECT_EQ(d->kind, c.kind) << c.text;
      EXPECT_EQ(d->bytes, (std::vector<std::uint8_t>{0, 1, 2}));
    }
  }
}
