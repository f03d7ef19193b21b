#pragma once
// The equalizer's filters: biquads in direct form II transposed, 32-bit float, with
// coefficients from the Audio EQ Cookbook.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace md::audio {

enum class FilterType { LowShelf, Peaking, HighShelf };

struct Band {
  float f0;
  FilterType type;
};

inline constexpr std::array<Band, 10> kBands{{{32, FilterType::LowShelf},
                                              {64, FilterType::Peaking},
                                              {125, FilterType::Peaking},
                                              {250, FilterType::Peaking},
                                              {500, FilterType::Peaking},
                                              {1000, FilterType::Peaking},
                                              {2000, FilterType::Peaking},
                                              {4000, FilterType::Peaking},
                                              {8000, FilterType::Peaking},
                                              {16000, FilterType::HighShelf}}};
inline constexpr float kBandQ = 1.41f;

struct Coefficients {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // divided by a0
};

// None when the band cannot be formed (2 f0 > fs, or Q < 0).
std::optional<Coefficients> band_coefficients(FilterType type, double fs, double f0, double q, float db);
// A peaking filter at 0 dB (fs 44100, f0 1000, Q 1.41): passes its input unchanged.
Coefficients flat_coefficients();
// The linear gain as the filters use it: not finite gives 1.0, else at least 1e-10.
float clamp_gain(float linear);
// 20 log10(g) in single precision.
float gain_db(float g);
// Above 0.9 in magnitude the sample bends smoothly toward 1.0; NaN stays NaN.
inline float soft_clip(float x) {
  float a = std::fabs(x);
  if (a >= 0.9f || std::isnan(x)) return std::copysign(0.9f + 0.1f * std::tanh((a - 0.9f) / 0.1f), x);
  return x;
}

// A sample on its way into the filters: scaled by the preamp; below 1e-10 in magnitude, or
// damaged (NaN or infinite), it enters as silence, so it cannot poison the filters' state
// for the rest of the track.
inline float scale_and_flush(float x, float preamp) {
  x *= preamp;
  if (!(std::fabs(x) >= 1e-10f && std::fabs(x) <= std::numeric_limits<float>::max())) x = 0.0f;
  return x;
}

struct Biquad {
  Coefficients c;
  float s1 = 0, s2 = 0;
  float process(float x) {
    float y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
  }
};

}  // namespace md::audio
