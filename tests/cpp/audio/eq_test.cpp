/*
 * Feeds sines, noise and hand-picked samples through EqSource and compares what comes out with
 * expected levels, with the input itself, or with a reference worked out one sample at a time.
 * EqRig ties a source to the gains, preamp, on/off switch and position counters of one AudioState,
 * so a test steers the source by writing to the state and reads its progress there. Settings
 * stored before rebuild() hold from the first sample, while later ones wait for a block boundary.
 * Tests that need a setting from the start therefore store it first, then rebuild, then read.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "audio/eq/biquad.h"
#include "audio/eq/eq_source.h"
#include "test_support.h"

using namespace md::audio;

namespace {

// Owns the state and the source built on it. The source is given the state's own members, so a
// store through `state` after construction still reaches it at its next refresh.
struct EqRig {
  explicit EqRig(std::vector<float> samples, std::uint32_t rate = 44100, std::uint16_t channels = 2)
      : state(md::make_audio_state(nullptr)) {
    eq = std::make_unique<EqSource>(std::make_unique<md::test::VectorSource>(std::move(samples), rate, channels),
                                    state->eq_gains, state->preamp_gain, state->eq_enabled, state->frames_played,
                                    state->current_time);
  }
  // Builds the source with the settings already in `state`.
  void rebuild(std::vector<float> samples, std::uint32_t rate = 44100, std::uint16_t channels = 2) {
    // Replacing the source also drops its filter history and block position, so each rebuild
    // starts a fresh run under the settings now in `state`. The counters in `state` are not reset
    // here.
    eq = std::make_unique<EqSource>(std::make_unique<md::test::VectorSource>(std::move(samples), rate, channels),
                                    state->eq_gains, state->preamp_gain, state->eq_enabled, state->frames_played,
                                    state->current_time);
  }
  // Reads up to `n` samples (not frames) in calls of at most `chunk`. The default of 999 is odd,
  // so stereo reads regularly stop between the left and the right sample of a frame. A read of 0
  // means the end of the input, and the result is then shorter than `n`.
  std::vector<float> read(std::size_t n, std::size_t chunk = 999) {
    std::vector<float> out(n);
    std::size_t done = 0;
    while (done < n) {
      std::size_t got = eq->read(out.data() + done, std::min(chunk, n - done));
      done += got;
      if (got == 0) break;
    }
    out.resize(done);
    return out;
  }
  std::shared_ptr<md::AudioState> state;
  std::unique_ptr<EqSource> eq;
};

std::vector<float> stereo_sine(double f, double fs, std::size_t frames, float amp) {
  std::vector<float> v(frames * 2);
  // Both channels carry the same value, so either one can be measured, and the buffer can also be
  // cut down to a mono signal.
  for (std::size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = amp * static_cast<float>(std::sin(2 * M_PI * f * i / fs));
  return v;
}

// Root mean square of channel `ch`, from frame `from` to the end. The range must hold at least one
// frame, otherwise this divides by zero.
double rms(const std::vector<float>& v, std::size_t from, std::size_t ch, std::size_t channels) {
  double s = 0;
  std::size_t n = 0;
  for (std::size_t i = from * channels + ch; i < v.size(); i += channels) s += v[i] * v[i], ++n;
  return std::sqrt(s / n);
}

std::vector<float> noise(std::size_t n, float amp, std::uint32_t seed = 5) {
  std::vector<float> v(n);
  for (auto& x : v) {
    // The unsigned multiplication wraps modulo 2^32, which makes the sequence the same on every
    // run for a given seed.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly. Divided by 2^23 they span 0 up to just below 2, so x
    // lies in [-amp, amp).
    x = amp * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

}  // namespace

TEST(Equalizer, EachBandLiftsItsCentreBySixDecibels) {
  // About 1.9953 as a linear factor; the gains in the state are linear, not decibels.
  const float six_db = std::pow(10.0f, 6.0f / 20.0f);
  for (std::size_t band = 0; band < md::kEqBands; ++band) {
    const double f0 = kBands[band].f0;
    const std::size_t frames = 44100 * 3;
    EqRig rig({});
    (*rig.state->eq_gains)[band] = six_db;
    rig.state->eq_enabled->store(true);
    // An amplitude of 0.25 raised by 6 dB is about 0.5, well under 0.9 where the soft clip starts
    // to bend, so only the filter shapes the level.
    rig.rebuild(stereo_sine(f0, 44100, frames, 0.25f));
    auto out = rig.read(frames * 2);
    // Only the second half is measured, which leaves the filter 1.5 s to settle. A sine of
    // amplitude 0.25 has an RMS of 0.25 / sqrt(2), so the ratio to that is the gain at this
    // frequency.
    double db = 20 * std::log10(rms(out, frames / 2, 0, 2) / (0.25 / std::sqrt(2.0)));
    // A cookbook shelf reaches half its gain at its corner frequency and the whole of it
    // inside the shelf; a peaking band has its full gain at the centre.
    double expected = kBands[band].type == FilterType::Peaking ? 6.0 : 3.0;
    EXPECT_NEAR(db, expected, 0.2) << "band " << band << " at " << f0 << " Hz";
    EXPECT_NEAR(20 * std::log10(rms(out, frames / 2, 1, 2) / (0.25 / std::sqrt(2.0))), expected, 0.2);
  }
  // Deep in each shelf the whole gain applies.
  struct Shelf {
    std::size_t band;
    double f;
  };
  // Band 0 is probed at 4 Hz and band 9 at 21 kHz, just under the 22,050 Hz Nyquist limit. Four
  // seconds leave 8 full cycles of the 4 Hz tone in the measured half.
  for (const Shelf& s : std::vector<Shelf>{{0, 4.0}, {9, 21000.0}}) {
    EqRig rig({});
    (*rig.state->eq_gains)[s.band] = six_db;
    rig.state->eq_enabled->store(true);
    const std::size_t frames = 44100 * 4;
    rig.rebuild(stereo_sine(s.f, 44100, frames, 0.25f));
    auto out = rig.read(frames * 2);
    EXPECT_NEAR(20 * std::log10(rms(out, frames / 2, 0, 2) / (0.25 / std::sqrt(2.0))), 6.0, 0.3) << s.f;
  }
}

TEST(Equalizer, OffIsBitExactIncludingValuesAboveOne) {
  auto in = noise(2 * 5000, 1.7f);
  EqRig rig(in);
  // The switch is left at its initial value, off, so neither these gains nor the preamp may touch
  // the samples. Noise up to 1.7 would also reveal a soft clip that still runs.
  for (auto& g : *rig.state->eq_gains) g = 3.0f;
  rig.state->preamp_gain->store(0.1f);
  EXPECT_EQ(rig.read(in.size()), in);
}

TEST(Equalizer, SoftClipTable) {
  struct Case {
    float in, out, tol;
  };
  // The values fit 0.9 + 0.1 * tanh((|x| - 0.9) / 0.1) with the sign of x put back. For 1.0 that
  // is 0.9 + 0.1 * 0.76159 = 0.97616. Inputs up to 0.9 pass unchanged, and from 2.0 the result
  // rounds to exactly 1.0, so those rows have a tolerance of 0.
  for (const Case& c : std::vector<Case>{{0.0f, 0.0f, 0},
                                         {0.5f, 0.5f, 0},
                                         {0.8999f, 0.8999f, 0},
                                         {0.9f, 0.9f, 0},
                                         {-0.9f, -0.9f, 0},
                                         {1.0f, 0.97616f, 1e-5f},
                                         {-1.0f, -0.97616f, 1e-5f},
                                         {1.5f, 0.9999987f, 2e-7f},
                                         {2.0f, 1.0f, 0},
                                         {-2.0f, -1.0f, 0},
                                         {100.0f, 1.0f, 0}}) {
    float got = soft_clip(c.in);
    if (c.tol == 0)
      EXPECT_EQ(got, c.out) << c.in;
    else
      EXPECT_NEAR(got, c.out, c.tol) << c.in;
  }
  EXPECT_TRUE(std::isnan(soft_clip(std::nanf(""))));
  // The same numbers come out of the source with every gain at 1.0.
  EqRig rig({0.9f, 1.0f, 1.5f, 2.0f, -2.0f, 0.3f});
  rig.state->eq_enabled->store(true);
  rig.rebuild({0.9f, 1.0f, 1.5f, 2.0f, -2.0f, 0.3f});
  auto out = rig.read(6);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_NEAR(out[0], 0.9f, 1e-6f);
  EXPECT_NEAR(out[1], 0.97616f, 1e-5f);
  EXPECT_NEAR(out[3], 1.0f, 1e-6f);
  EXPECT_NEAR(out[4], -1.0f, 1e-6f);
  EXPECT_NEAR(out[5], 0.3f, 1e-6f);
}

TEST(Equalizer, BandsAboveNyquistAreFlat) {
  // At 22,050 Hz the 16 kHz band cannot be formed: its gain changes nothing.
  auto in = noise(2 * 8000, 0.4f);
  EqRig flat({});
  flat.state->eq_enabled->store(true);
  flat.rebuild(in, 22050);
  auto reference = flat.read(in.size());
  // Bit equality works here because the noise stays within 0.4, below the bend of the soft clip.
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(reference[i], in[i]) << i;  // 0 dB everywhere

  EqRig high({});
  (*high.state->eq_gains)[9] = 4.0f;
  high.state->eq_enabled->store(true);
  high.rebuild(in, 22050);
  EXPECT_EQ(high.read(in.size()), reference);

  // Band 8 still fits below the 11,025 Hz limit, so its gain must show. This proves that the
  // equality above comes from band 9 being left out, not from gains being ignored.
  EqRig eight({});
  (*eight.state->eq_gains)[8] = 4.0f;
  eight.state->eq_enabled->store(true);
  eight.rebuild(in, 22050);
  EXPECT_NE(eight.read(in.size()), reference);

  // The limit is half the rate and includes equality: 31,999 Hz gives 15,999.5, too low for
  // 16,000, while 32,000 Hz gives exactly 16,000 and is accepted. A negative Q is refused as well.
  for (double fs : {22050.0, 31999.0}) EXPECT_FALSE(band_coefficients(FilterType::HighShelf, fs, 16000, kBandQ, 6.0f));
  EXPECT_TRUE(band_coefficients(FilterType::HighShelf, 32000, 16000, kBandQ, 6.0f));
  EXPECT_FALSE(band_coefficients(FilterType::Peaking, 44100, 1000, -1.0, 6.0f));
}

TEST(Equalizer, ChangesWaitForTheNext1024SampleBoundaryAndTinyOnesNeverApply) {
  auto in = noise(2 * 20000, 0.3f);
  // Reads 1500 samples, changes the settings, then reads the rest. 1500 lies between the
  // boundaries at 1024 and 2048, so the change has to wait for the second of them.
  auto run = [&](float gain_change, bool turn_on_late) {
    EqRig rig({});
    rig.state->eq_enabled->store(!turn_on_late);
    rig.rebuild(in);
    auto a = rig.read(1500);
    (*rig.state->eq_gains)[5] = 1.0f + gain_change;
    if (turn_on_late) rig.state->eq_enabled->store(true);
    auto b = rig.read(in.size() - 1500);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto base = run(0.0f, false);
  auto tiny = run(5e-5f, false);
  EXPECT_EQ(tiny, base);  // a move of at most 1e-4 is never applied
  auto big = run(1.0f, false);
  std::size_t first_diff = 0;
  while (first_diff < big.size() && big[first_diff] == base[first_diff]) ++first_diff;
  // Index 2047 is the 2048th sample, so the refresh comes before that sample is processed. The
  // reads of up to 999 samples do not line up with it, which shows that the boundary is counted in
  // samples and not in calls.
  EXPECT_EQ(first_diff, 2047u);  // the 2048th sample is the first under the new setting
  auto late = run(0.0f, true);
  // Switching on follows the same boundary: until then the samples pass through unchanged.
  for (std::size_t i = 0; i < 2047; ++i) ASSERT_EQ(late[i], in[i]) << i;
}

TEST(Equalizer, NonFiniteGainsAndPreampCountAsOne) {
  auto in = noise(2 * 6000, 0.5f);
  EqRig unity({});
  unity.state->eq_enabled->store(true);
  unity.rebuild(in);
  auto reference = unity.read(in.size());
  const float inf = std::numeric_limits<float>::infinity();
  // A NaN or an infinity that got into the coefficients would stay in the recursive filters, so
  // all three must give the same output as a gain of 1.0, bit for bit.
  for (float bad : {std::nanf(""), inf, -inf}) {
    EqRig rig({});
    for (auto& g : *rig.state->eq_gains) g = bad;
    rig.state->preamp_gain->store(bad);
    rig.state->eq_enabled->store(true);
    rig.rebuild(in);
    auto first = rig.read(3000);
    // The same values arriving later, at a block refresh, are treated alike.
    auto out = rig.read(in.size() - 3000);
    first.insert(first.end(), out.begin(), out.end());
    EXPECT_EQ(first, reference) << bad;
  }
  // Gains have a floor of 1e-10, and 20 * log10(1e-10) = -200 dB. Zero and negative gains
  // therefore still have a finite logarithm.
  EXPECT_EQ(gain_db(clamp_gain(0.0f)), -200.0f);
  EXPECT_EQ(clamp_gain(-3.0f), 1e-10f);
}

TEST(Equalizer, PositionCountersPerChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::size_t samples;
    std::uint64_t frames;
  };
  // The sample counts are multiples of 1024, so the last block is complete when the counters are
  // read. 1024 samples in six channels are 170 whole frames, yet 3072 give 512 and not 3 * 170 =
  // 510: the remainder must carry over from block to block.
  for (const Case& c : std::vector<Case>{{1, 4096, 4096}, {2, 4096, 2048}, {6, 1024, 170}, {6, 3072, 512}}) {
    // The ten extra samples keep the read from reaching the end of the input.
    EqRig rig(std::vector<float>(c.samples + 10, 0.1f), 48000, c.channels);
    rig.read(c.samples);
    EXPECT_EQ(rig.state->frames_played->load(), c.frames) << c.channels;
    EXPECT_DOUBLE_EQ(rig.state->current_time->load(), static_cast<double>(c.frames) / 48000) << c.channels;
  }
  // Six channels: channels 2 to 5 get the preamp and the clip but no filter.
  EqRig rig({});
  (*rig.state->eq_gains)[5] = 4.0f;
  rig.state->preamp_gain->store(2.0f);
  rig.state->eq_enabled->store(true);
  std::vector<float> in(6 * 100, 0.3f);
  rig.rebuild(in, 48000, 6);
  auto out = rig.read(in.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % 6 >= 2) {
      // 0.3 times the preamp of 2.0 is 0.6, which is below the bend, so an unfiltered channel
      // shows exactly this value.
      ASSERT_EQ(out[i], 0.6f) << i;
    }
}

TEST(Equalizer, OnFollowsTheSampleBySampleAlgorithmExactly) {
  // The reference: preamp, flush below 1e-10, ten biquads for channel 0 and for channel 1,
  // soft clip, one sample at a time.
  auto in = noise(2 * 9000, 0.8f);
  // These two samples reach the special paths: 1e-12 is flushed to zero, and -3.0 times the preamp
  // of 0.7 is -2.1, far into the soft clip.
  in[10] = 1e-12f;
  in[11] = -3.0f;
  const float gains[10] = {2.0f, 0.5f, 1.3f, 1.0f, 0.0f, 3.0f, 1.0f, 0.8f, 1.6f, 2.5f};
  const float preamp = 0.7f;
  std::array<Biquad, 10> left, right;
  for (std::size_t b = 0; b < 10; ++b) {
    auto c = band_coefficients(kBands[b].type, 44100, kBands[b].f0, kBandQ, gain_db(clamp_gain(gains[b])));
    // The result can be dereferenced because at 44,100 Hz each of the ten bands can be formed.
    // Both channels share coefficients, but each keeps its own filter history.
    left[b].c = right[b].c = *c;
  }
  std::vector<float> expected(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    float x = in[i] * preamp;
    // Written as a negated "is usable" test so that NaN, for which each comparison is false,
    // becomes 0 too.
    if (!(std::fabs(x) >= 1e-10f && std::isfinite(x))) x = 0.0f;
    for (auto& f : (i % 2 == 0 ? left : right)) x = f.process(x);
    expected[i] = soft_clip(x);
  }
  EqRig rig({});
  for (std::size_t b = 0; b < 10; ++b) (*rig.state->eq_gains)[b] = gains[b];
  rig.state->preamp_gain->store(preamp);
  rig.state->eq_enabled->store(true);
  rig.rebuild(in);
  for (std::size_t chunk : {999u, 2u, 1u, 4096u}) {
    // A fresh source for each chunk size, so no filter history carries over. Sizes 999 and 1 split
    // frames, 2 is one frame and 4096 spans several blocks.
    rig.rebuild(in);
    auto out = rig.read(in.size(), chunk);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // NaN never equals itself, so it needs its own check.
      if (std::isnan(expected[i])) {
        ASSERT_TRUE(std::isnan(out[i])) << i;
      } else {
        ASSERT_EQ(out[i], expected[i]) << "sample " << i << " read in chunks of " << chunk;
      }
    }
  }
}

TEST(Equalizer, ADamagedSampleDoesNotSilenceTheRestOfTheTrack) {
  // One NaN and one infinite sample in a damaged float file, then ordinary audio.
  const float inf = std::numeric_limits<float>::infinity();
  for (std::size_t channels : {1u, 2u}) {
    auto in = stereo_sine(1000, 44100, 8000, 0.5f);
    // The cut buffer still holds each value twice, so as mono it is a stepped 500 Hz tone, which
    // is good enough for a level check.
    if (channels == 1) in.resize(8000);
    // In stereo, index 100 is on the left channel and 201 on the right, so both filter chains meet
    // a bad value.
    in[100] = std::nanf("");
    in[201] = inf;
    EqRig rig({});
    for (auto& g : *rig.state->eq_gains) g = 1.5f;
    rig.state->eq_enabled->store(true);
    rig.rebuild(in, 44100, static_cast<std::uint16_t>(channels));
    auto out = rig.read(in.size());
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
    // Finite output could still be silence. A sine of 0.5 has an RMS of about 0.35, so 0.1 leaves
    // a wide margin.
    EXPECT_GT(rms(out, 4000, 0, channels), 0.1) << channels << " channels";
  }
}

TEST(Equalizer, StereoRunsOfAnySizeMatchTheOneSamplePath) {
  // Loud noise (so that soft clip bends many samples) with damaged and tiny samples in it.
  auto in = noise(2 * 6000, 1.2f, 11);
  const float inf = std::numeric_limits<float>::infinity();
  // Even indices are left and odd ones right. 40 and 41 damage both channels of one frame; the
  // others hit one side only.
  for (std::size_t i : {3u, 40u, 41u, 999u, 2500u, 7001u}) in[i] = std::nanf("");
  for (std::size_t i : {8u, 1601u, 5000u}) in[i] = -inf;
  // 3e-11 stays below the 1e-10 flush limit even under the largest preamp used below, 1.3.
  for (std::size_t i : {9u, 10u, 3333u}) in[i] = 3e-11f;
  // The lengths add up to 2792 frames. Two rounds take 11,168 samples, so even with one lead
  // sample the 12,000 in `in` do not run out.
  const std::size_t frame_runs[] = {1, 2, 3, 7, 255, 1024, 1500};

  struct Case {
    const char* name;
    std::size_t lead;  // samples read one at a time before the runs
    CascadeLanes lanes;
  };
  for (const Case& c : std::vector<Case>{{"four lanes, whole frames", 0, CascadeLanes::Four},
                                         {"four lanes, from the second channel", 1, CascadeLanes::Four},
                                         {"eight lanes, whole frames", 0, CascadeLanes::Eight},
                                         {"eight lanes, from the second channel", 1, CascadeLanes::Eight}}) {
    EqRig one({}), runs({});
    for (EqRig* r : {&one, &runs}) {
      for (std::size_t b = 0; b < md::kEqBands; ++b) (*r->state->eq_gains)[b] = 0.6f + 0.2f * static_cast<float>(b);
      r->state->preamp_gain->store(0.9f);
      r->state->eq_enabled->store(true);
      r->rebuild(in);
    }
    // Chosen after rebuild(), because rebuild() creates a new source. Where the processor lacks
    // these lanes the case is skipped, not failed.
    if (!runs.eq->set_cascade_lanes(c.lanes)) {
      std::printf("%s: not on this processor\n", c.name);
      continue;
    }
    std::vector<float> expected, got;
    auto read_both = [&](std::size_t samples) {
      auto a = one.read(samples, 1);  // one sample per call: never a stereo run
      auto b = runs.read(samples, samples);
      expected.insert(expected.end(), a.begin(), a.end());
      got.insert(got.end(), b.begin(), b.end());
    };
    read_both(c.lead);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t k = 0; k < std::size(frame_runs); ++k) {
        // The settings move between runs, at the same sample in both sources.
        const std::size_t band = (3 * k + static_cast<std::size_t>(round)) % md::kEqBands;
        const float gain = round == 0 ? 2.5f : 0.3f;
        for (EqRig* r : {&one, &runs}) {
          (*r->state->eq_gains)[band] = gain;
          if (k == 4) r->state->preamp_gain->store(round == 0 ? 1.3f : 0.7f);
        }
        read_both(2 * frame_runs[k]);
      }
    }
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    ASSERT_EQ(expected.size(), c.lead + 2 * 2 * 2792);
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      clipped += std::fabs(expected[i]) > 0.9f;
      // Comparing the bits also tells -0.0 from 0.0, which == would accept as equal.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i]))
          << c.name << ": sample " << i << " is " << got[i] << ", one at a time gives " << expected[i];
    }
    EXPECT_GT(clipped, 100u) << c.name;  // the soft clip's bend is compared too
  }
}
