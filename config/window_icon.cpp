#include <array>
#include <cmath>

#include "config/app_config.h"

namespace md::config {
namespace {

constexpr unsigned kSize = 32;

// A dark rounded tile with a light disc and its centre hole: a small record.
std::array<std::uint8_t, kSize * kSize * 4> draw() {
  std::array<std::uint8_t, kSize * kSize * 4> px{};
  const double c = (kSize - 1) / 2.0;
  for (unsigned y = 0; y < kSize; ++y) {
    for (unsigned x = 0; x < kSize; ++x) {
      std::uint8_t* p = &px[(y * kSize + x) * 4];
      // Rounded corners of radius 6.
      double cx = std::min<double>(std::max<double>(x, 6.0), kSize - 7.0);
      double cy = std::min<double>(std::max<double>(y, 6.0), kSize - 7.0);
      if (std::hypot(x - cx, y - cy) > 6.0) continue;  // transparent
      double r = std::hypot(x - c, y - c);
      std::uint8_t v;
      if (r < 2.5) v = 0x1c;
      else if (r < 6.0) v = 0xe8;  // label
      else if (r < 12.5) v = (static_cast<int>(r) % 2) ? 0xb0 : 0xd0;  // grooves
      else v = 0x1c;
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<std::uint8_t>(std::min(255, v + 0x18));
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

Icon default_window_icon() {
  static const auto pixels = draw();
  return Icon{kSize, kSize, pixels};
}

}  // namespace md::config
