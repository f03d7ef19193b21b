#pragma once
// The ten-band cascade for interleaved stereo, many frames at a time. It gives, frame for
// frame and bit for bit, what Biquad::process gives one sample at a time: every lane does
// the same float operations in the same order, only several bands work at once.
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

// Runs `frames` interleaved frames of `x` in place through the bands: the first sample of
// each frame through `left`, the second through `right`, each band's output into the next
// band. The samples enter as they are (scale and flush them first); the filters' states
// move on exactly as many frames. Nothing is allocated.
void run_stereo_cascade(CascadeLanes lanes, float* x, std::size_t frames, FilterBank& left, FilterBank& right);

}  // namespace md::audio
