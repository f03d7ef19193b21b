#pragma once
// Audio fixtures made at test time with the ffmpeg command line into the build tree.
#include <cstdint>
#include <string>
#include <vector>

namespace md::test {

// Directory for generated files (MELODRIFT_TEST_FIXTURES, else a folder under /tmp).
std::string fixture_dir();

// A deterministic stereo signal: low-passed noise, different on each channel, as 16-bit
// values (so lossless formats decode it exactly). `seed` picks the signal.
std::vector<std::int16_t> noise_s16(std::size_t frames, std::uint32_t seed = 1);
// Left: a 440 Hz sine at half scale; right: silence.
std::vector<std::int16_t> left_only_s16(std::size_t frames, std::uint32_t rate);
std::vector<float> to_float(const std::vector<std::int16_t>& s16);

struct Format {
  const char* name;
  const char* ext;
  const char* codec_args;  // ffmpeg output options
  bool lossless;
};
const std::vector<Format>& formats();  // WAV, FLAC, ALAC, MP3 (LAME), AAC in M4A, Ogg Vorbis
const Format& format(const std::string& name);

// Encodes interleaved s16 samples into `name` + ext inside the fixture folder (reused when
// it already exists). Answers the path.
std::string encode(const std::string& name, const std::vector<std::int16_t>& s16, std::uint32_t rate,
                   int channels, const Format& fmt);
// Runs an ffmpeg command line that writes `name`; answers its path.
std::string ffmpeg_make(const std::string& name, const std::string& args);

}  // namespace md::test
