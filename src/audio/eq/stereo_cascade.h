#pragma once
// The equalizer's chain for interleaved stereo, many frames at a time. It gives, frame for
// frame and bit for bit, what the one-sample path gives (scale_and_flush, Biquad::process
// band after band, soft_clip): every lane does the same float operations in the same
// order, only several bands work at once.
#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/eq/biquad.h"

namespace md::audio {

// How many float lanes the cascade keeps in one vector register.
enum class CascadeLanes : std::uint8_t {
  Four,   // SSE2, every x86-64 processor
  Eight,  // AVX2, where the processor has it
};

using FilterBank = std::array<Biquad, 10>;

// Whether this processor (and its operating system) can run that variant.
bool cascade_lanes_supported(CascadeLanes lanes);
// The fastest variant this processor runs.
CascadeLanes best_cascade_lanes();

// Runs `frames` interleaved frames of `x` in place through the chain: scale_and_flush with
// `preamp`, the bands (the first sample of each frame through `left`, the second through
// `right`, each band's output into the next band), soft_clip. The filters' states move on
// exactly as many frames. Nothing is allocated.
void run_stereo_cascade(CascadeLanes lanes, float* x, std::size_t frames, float preamp, FilterBank& left,
                        FilterBank& right);

}  // namespace md::audio
