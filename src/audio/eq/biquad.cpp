/*
 * Computes the equalizer's filter coefficients and the gain conversions that lead to them. A
 * linear gain is clamped, then turned into decibels, then into coefficients. That last step works
 * in double and narrows to float only after dividing by a0.
 */
#include "audio/eq/biquad.h"

#include <cmath>
#include <numbers>

namespace md::audio {

std::optional<Coefficients> band_coefficients(FilterType type, double fs, double f0, double q, float db) {
  // Written as a negation so that a NaN rate is refused too. At 22050 Hz the 16000 Hz band gives
  // nullopt, as 32000 > 22050.
  if (2.0 * f0 > fs || q < 0.0 || !(fs > 0.0)) return std::nullopt;
  // The square root of the amplitude gain, hence 40 and not 20: 40 dB gives a = 10, and the peak
  // gain a * a = 100.
  const double a = std::pow(10.0, static_cast<double>(db) / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f0 / fs;
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double sa = 2.0 * std::sqrt(a) * alpha;
  double b0, b1, b2, a0, a1, a2;
  switch (type) {
    case FilterType::Peaking:
      b0 = 1 + alpha * a;
      b1 = -2 * cs;
      b2 = 1 - alpha * a;
      a0 = 1 + alpha / a;
      a1 = -2 * cs;
      a2 = 1 - alpha / a;
      break;
    case FilterType::LowShelf:
      b0 = a * ((a + 1) - (a - 1) * cs + sa);
      b1 = 2 * a * ((a - 1) - (a + 1) * cs);
      b2 = a * ((a + 1) - (a - 1) * cs - sa);
      a0 = (a + 1) + (a - 1) * cs + sa;
      a1 = -2 * ((a - 1) + (a + 1) * cs);
      a2 = (a + 1) + (a - 1) * cs - sa;
      break;
    case FilterType::HighShelf:
    default:
      b0 = a * ((a + 1) + (a - 1) * cs + sa);
      b1 = -2 * a * ((a - 1) + (a + 1) * cs);
      b2 = a * ((a + 1) + (a - 1) * cs - sa);
      a0 = (a + 1) - (a - 1) * cs + sa;
      a1 = 2 * ((a - 1) - (a + 1) * cs);
      a2 = (a + 1) - (a - 1) * cs - sa;
      break;
  }
  Coefficients c;
  c.b0 = static_cast<float>(b0 / a0);
  c.b1 = static_cast<float>(b1 / a0);
  c.b2 = static_cast<float>(b2 / a0);
  c.a1 = static_cast<float>(a1 / a0);
  c.a2 = static_cast<float>(a2 / a0);
  return c;
}

// At 0 dB a is 1, so the b and a terms are equal and cancel. The dereference is valid because 2 *
// 1000 <= 44100.
Coefficients flat_coefficients() { return *band_coefficients(FilterType::Peaking, 44100.0, 1000.0, kBandQ, 0.0f); }

// Zero and negative gains become 1e-10, which is -200 dB, so gain_db never takes the logarithm of
// zero.
float clamp_gain(float linear) {
  if (!std::isfinite(linear)) return 1.0f;
  return linear > 1e-10f ? linear : 1e-10f;
}

float gain_db(float g) { return 20.0f * std::log10(g); }

}  // namespace md::audio
