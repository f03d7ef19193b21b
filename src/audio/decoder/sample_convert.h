#pragma once
// Full-scale conversion of one decoded sample to f32.
#include <cstdint>

namespace md::audio {

enum class SampleKind { U8, U16, U24, U32, S8, S16, S24, S32, F32, F64 };

// Integer samples arrive as their raw value (unsigned as unsigned, signed as signed).
inline float convert_unsigned(SampleKind k, std::uint32_t x) {
  switch (k) {
    case SampleKind::U8: return static_cast<float>(x) * 0x1p-7f - 1.0f;
    case SampleKind::U16: return static_cast<float>(x) * 0x1p-15f - 1.0f;
    case SampleKind::U24: return static_cast<float>(x) * 0x1p-23f - 1.0f;
    case SampleKind::U32: return static_cast<float>(static_cast<double>(x) * 0x1p-31 - 1.0);
    default: return 0.0f;
  }
}

inline float convert_signed(SampleKind k, std::int32_t x) {
  switch (k) {
    case SampleKind::S8: return static_cast<float>(x) * 0x1p-7f;
    case SampleKind::S16: return static_cast<float>(x) * 0x1p-15f;
    case SampleKind::S24: return static_cast<float>(x) * 0x1p-23f;
    case SampleKind::S32: return static_cast<float>(static_cast<double>(x) * 0x1p-31);
    default: return 0.0f;
  }
}

inline float convert_f64(double x) { return static_cast<float>(x); }

}  // namespace md::audio
