#include "audio/eq/stereo_cascade.h"

#include <cstring>
#include <limits>

#include "audio/vector_lanes.h"

namespace md::audio {
namespace {

// The cascade as a pipeline. Each band of each channel has a lane of its own: a stage is a
// pair of lanes, left and right, that runs one band. At step t the stage at position p
// works on frame t - p; after the step every stage's output moves on to the next stage,
// and the next frame enters the first. So one step runs every band once, on different
// frames, and a frame leaves the last band a fixed number of steps after it entered.
//
// The first and last steps of a call have stages without a frame (before the first frame
// reached them, after the last one left): their lanes compute on whatever they hold, and
// their states are put back, so nothing moves but what the serial cascade moves. Lanes
// beyond the ten bands run pass-through stages (b0 = 1, the rest 0) whose output nobody
// reads.
typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

// scale_and_flush over a run, W samples at a time.
template <class V, class I, int W>
[[gnu::always_inline]] inline void scale_and_flush_run(float* x, std::size_t n, float preamp) {
  V pre, tiny, largest;
  for (int l = 0; l < W; ++l) {
    pre[l] = preamp;
    tiny[l] = 1e-10f;
    largest[l] = std::numeric_limits<float>::max();
  }
  std::size_t i = 0;
  for (; i + W <= n; i += W) {
    V v;
    load_vector(v, x + i);
    v *= pre;
    V magnitude;
    lane_magnitude<V, I>(magnitude, v);
    const I keep = (magnitude >= tiny) & (magnitude <= largest);  // NaN compares false
    v = reinterpret_cast<V>(reinterpret_cast<I>(v) & keep);
    store_vector(x + i, v);
  }
  for (; i < n; ++i) x[i] = scale_and_flush(x[i], preamp);
}

// soft_clip over a run, W samples at a time, with a closer look only where one of them
// reaches 0.9 in magnitude (or is NaN).
template <class V, class I, int W>
[[gnu::always_inline]] inline void soft_clip_run(float* x, std::size_t n) {
  V knee;
  for (int l = 0; l < W; ++l) knee[l] = 0.9f;
  std::size_t i = 0;
  for (; i + W <= n; i += W) {
    V v;
    load_vector(v, x + i);
    V magnitude;
    lane_magnitude<V, I>(magnitude, v);
    if (all_true(magnitude < knee)) continue;
    for (std::size_t k = i; k < i + W; ++k) x[k] = soft_clip(x[k]);
  }
  for (; i < n; ++i) x[i] = soft_clip(x[i]);
}

// Four lanes, five registers: register r holds stages 2r and 2r+1, and each step moves
// every output two lanes up, into the next stage (one in-lane shuffle per register).
struct FourLanes {
  static constexpr int kWidth = 4, kRegisters = 5;
  static constexpr int stage(int r, int l) { return (r * 4 + l) / 2; }
  static constexpr int position(int stage) { return stage; }
  static constexpr int kLastPosition = 9;  // of the tenth band
  static constexpr int kOutRegister = 4;   // the tenth band's lanes: 2 and 3 of this register
};

// Eight lanes, three registers: the low halves hold stages 0-1, 2-3 and 4-5, the high
// halves 6-7, 8-9 and two pass-through stages. An output moves on within its half of the
// register (one in-lane shuffle), except from stage 5 to stage 6, which crosses halves: that
// move takes one step more, so its slower shuffle has a whole step to finish and stays off
// the step's chain of dependent operations.
struct EightLanes {
  static constexpr int kWidth = 8, kRegisters = 3;
  static constexpr int stage(int r, int l) { return l < 4 ? 2 * r + l / 2 : 6 + 2 * r + (l - 4) / 2; }
  static constexpr int position(int stage) { return stage < 6 ? stage : stage + 1; }
  static constexpr int kLastPosition = 10;
  static constexpr int kOutRegister = 1;  // lanes 6 and 7
};

template <class V, class I, class Layout>
struct Pipeline {
  static constexpr int W = Layout::kWidth, R = Layout::kRegisters;

  V b0[R], b1[R], b2[R], a1[R], a2[R];
  V s1[R], s2[R];
  V out[R];        // what each stage gave at the last step
  V out_before{};  // eight lanes: the last register's `out` of the step before
  V position[R];   // of each lane's stage

  [[gnu::always_inline]] inline void load(const FilterBank& left, const FilterBank& right) {
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
      for (int l = 0; l < W; ++l) {
        const int g = Layout::stage(r, l);
        position[r][l] = static_cast<float>(Layout::position(g));
        out[r][l] = 0.0f;
        if (g >= 10) {
          b0[r][l] = 1.0f;
          b1[r][l] = b2[r][l] = a1[r][l] = a2[r][l] = 0.0f;
          s1[r][l] = s2[r][l] = 0.0f;
          continue;
        }
        const Biquad& f = (l % 2 == 0 ? left : right)[static_cast<std::size_t>(g)];
        b0[r][l] = f.c.b0;
        b1[r][l] = f.c.b1;
        b2[r][l] = f.c.b2;
        a1[r][l] = f.c.a1;
        a2[r][l] = f.c.a2;
        s1[r][l] = f.s1;
        s2[r][l] = f.s2;
      }
    }
  }

  [[gnu::always_inline]] inline void store(FilterBank& left, FilterBank& right) const {
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
      for (int l = 0; l < W; ++l) {
        const int g = Layout::stage(r, l);
        if (g >= 10) continue;
        Biquad& f = (l % 2 == 0 ? left : right)[static_cast<std::size_t>(g)];
        f.s1 = s1[r][l];
        f.s2 = s2[r][l];
      }
    }
  }

  // One step with the frame at `frame` (with kFrame; else none) going into stage 0. With
  // kMasked, only the stages at positions first..last keep what they computed.
  template <bool kMasked, bool kFrame>
  [[gnu::always_inline]] inline void step(const float* frame, float first = 0, float last = 0) {
    double d = 0.0;  // the frame, as one 8-byte load
    if constexpr (kFrame) std::memcpy(&d, frame, sizeof d);
    V in[R];
    if constexpr (W == 4) {
      const V entering = reinterpret_cast<V>(v2d{d, 0.0});
      in[0] = __builtin_shuffle(entering, out[0], I{0, 1, 4, 5});
#pragma GCC unroll 8
      for (int r = 1; r < R; ++r) in[r] = __builtin_shuffle(out[r - 1], out[r], I{2, 3, 4, 5});
    } else {
      // Per half: lanes 2 and 3 of the register below, then lanes 0 and 1 of its own. The
      // first register's low half takes the frame; its high half, stage 5's output of the
      // step before.
      const V entering = reinterpret_cast<V>(v4d{d, d, d, d});
      const V below = __builtin_shuffle(entering, out_before, I{0, 1, 2, 3, 8, 9, 10, 11});
      out_before = out[R - 1];
      in[0] = __builtin_shuffle(below, out[0], I{2, 3, 8, 9, 6, 7, 12, 13});
#pragma GCC unroll 8
      for (int r = 1; r < R; ++r) in[r] = __builtin_shuffle(out[r - 1], out[r], I{2, 3, 8, 9, 6, 7, 12, 13});
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const V v = in[r];
      // The same expressions as Biquad::process, lane by lane.
      const V y = b0[r] * v + s1[r];
      V n1 = b1[r] * v - a1[r] * y + s2[r];
      V n2 = b2[r] * v - a2[r] * y;
      if constexpr (kMasked) {
        const I keep = (position[r] >= first) & (position[r] <= last);
        n1 = reinterpret_cast<V>((reinterpret_cast<I>(n1) & keep) | (reinterpret_cast<I>(s1[r]) & ~keep));
        n2 = reinterpret_cast<V>((reinterpret_cast<I>(n2) & keep) | (reinterpret_cast<I>(s2[r]) & ~keep));
      }
      s1[r] = n1;
      s2[r] = n2;
      out[r] = y;
    }
  }

  [[gnu::always_inline]] inline void emit(float* frame) const {
    constexpr int lane = W == 4 ? 2 : 6;
    frame[0] = out[Layout::kOutRegister][lane];
    frame[1] = out[Layout::kOutRegister][lane + 1];
  }

  [[gnu::always_inline]] inline void run(float* x, std::size_t frames) {
    if (frames == 0) return;
    constexpr std::size_t fill = Layout::kLastPosition;
    std::size_t t = 0;
    // Filling: positions above t have no frame yet (nor, in a short call, those below
    // t - frames + 1).
    for (; t < fill; ++t) {
      const float first = t < frames ? 0.0f : static_cast<float>(t - frames + 1);
      if (t < frames)
        step<true, true>(x + 2 * t, first, static_cast<float>(t));
      else
        step<true, false>(nullptr, first, static_cast<float>(t));
    }
    for (; t < frames; ++t) {
      step<false, true>(x + 2 * t);
      emit(x + 2 * (t - fill));
    }
    // Draining: the last frames move on through the later stages.
    for (const std::size_t end = frames + fill; t < end; ++t) {
      step<true, false>(nullptr, static_cast<float>(t - frames + 1), static_cast<float>(fill));
      emit(x + 2 * (t - fill));
    }
  }
};

template <class V, class I, class Layout>
[[gnu::always_inline]] inline void run_chain(float* x, std::size_t frames, float preamp, FilterBank& left,
                                             FilterBank& right) {
  constexpr int W = Layout::kWidth;
  scale_and_flush_run<V, I, W>(x, 2 * frames, preamp);
  Pipeline<V, I, Layout> p;
  p.load(left, right);
  p.run(x, frames);
  p.store(left, right);
  soft_clip_run<V, I, W>(x, 2 * frames);
}

void run_four(float* x, std::size_t frames, float preamp, FilterBank& left, FilterBank& right) {
  run_chain<v4f, v4i, FourLanes>(x, frames, preamp, left, right);
}

#if defined(__x86_64__) || defined(__i386__)
#define MD_HAVE_EIGHT_LANES 1
[[gnu::target("avx2")]] void run_eight(float* x, std::size_t frames, float preamp, FilterBank& left,
                                        FilterBank& right) {
  run_chain<v8f, v8i, EightLanes>(x, frames, preamp, left, right);
}
#endif

}  // namespace

bool cascade_lanes_supported(CascadeLanes lanes) {
  switch (lanes) {
    case CascadeLanes::Four:
      return true;
    case CascadeLanes::Eight:
#ifdef MD_HAVE_EIGHT_LANES
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

CascadeLanes best_cascade_lanes() {
  return cascade_lanes_supported(CascadeLanes::Eight) ? CascadeLanes::Eight : CascadeLanes::Four;
}

void run_stereo_cascade(CascadeLanes lanes, float* x, std::size_t frames, float preamp, FilterBank& left,
                        FilterBank& right) {
#ifdef MD_HAVE_EIGHT_LANES
  if (lanes == CascadeLanes::Eight) return run_eight(x, frames, preamp, left, right);
#endif
  run_four(x, frames, preamp, left, right);
}

}  // namespace md::audio
