#pragma once
// Float lanes of the processor's vector registers (GCC vector extensions), and the few
// operations on them that the sample paths share: unaligned loads and stores, the
// magnitude of every lane, and whether a comparison holds in every lane. Eight-lane types
// are only used in functions built for AVX2.
#include <cstdint>
#include <cstring>

namespace md::audio {

typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));
typedef std::int32_t v8i __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline void load_vector(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store_vector(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// |v| in every lane (the sign bit cleared; NaN stays NaN). Through references, so that
// eight-lane vectors never pass by value outside AVX2 code.
template <class V, class I>
[[gnu::always_inline]] inline void lane_magnitude(V& magnitude, const V& v) {
  magnitude = reinterpret_cast<V>(reinterpret_cast<const I&>(v) & 0x7fffffff);
}

// Whether every lane of a comparison's result is true.
[[gnu::always_inline]] inline bool all_true(v4i m) {
  typedef std::uint64_t v2u64 __attribute__((vector_size(16)));
  const v2u64 q = reinterpret_cast<v2u64>(m);
  return (q[0] & q[1]) == ~std::uint64_t{0};
}
[[gnu::always_inline]] inline bool all_true(const v8i& m) {
  typedef std::uint64_t v4u64 __attribute__((vector_size(32)));
  const v4u64 q = reinterpret_cast<v4u64>(m);
  return (q[0] & q[1] & q[2] & q[3]) == ~std::uint64_t{0};
}

}  // namespace md::audio
