/*
 * Makes the signals and encoded files that the audio tests compare against. The generators return
 * interleaved stereo samples that depend only on their arguments; encode() and ffmpeg_make() turn
 * samples or ffmpeg options into a file in the fixture folder. A finished file is found by its
 * name and used again, so a name must stand for one fixed content.
 */
#include "fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace md::test {

namespace fs = std::filesystem;

std::string fixture_dir() {
  const char* env = std::getenv("MELODRIFT_TEST_FIXTURES");
  // An empty variable counts as unset.
  std::string dir = env && *env ? env : "/tmp/melodrift-audio-fixtures";
  fs::create_directories(dir);
  return dir;
}

std::vector<std::int16_t> noise_s16(std::size_t frames, std::uint32_t seed) {
  std::vector<std::int16_t> out(frames * 2);
  // Spreads neighbouring seeds far apart, so that seeds 1 and 2 do not start with nearly equal
  // values.
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto rnd = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  };
  double l1 = 0, l2 = 0, r1 = 0, r2 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // Two one-pole low-passes in a row for each channel. Left and right draw alternate values from
    // one generator, which is what makes them differ.
    l1 += 0.3 * (rnd() - l1);
    l2 += 0.3 * (l1 - l2);
    r1 += 0.3 * (rnd() - r1);
    r2 += 0.3 * (r1 - r2);
    // The clamp bounds the peak at 20000, below the 16-bit limit of 32767.
    out[2 * i] = static_cast<std::int16_t>(std::lround(std::clamp(l2 * 1.6, -1.0, 1.0) * 20000.0));
    out[2 * i + 1] = static_cast<std::int16_t>(std::lround(std::clamp(r2 * 1.6, -1.0, 1.0) * 20000.0));
  }
  return out;
}

std::vector<std::int16_t> left_only_s16(std::size_t frames, std::uint32_t rate) {
  std::vector<std::int16_t> out(frames * 2, 0);
  for (std::size_t i = 0; i < frames; ++i)
    out[2 * i] = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * i / rate)));
  return out;
}

std::vector<float> to_float(const std::vector<std::int16_t>& s16) {
  std::vector<float> out(s16.size());
  // 0x1p-15f is 1/32768, so 16384 becomes 0.5. Scaling by a power of two is exact, which allows
  // bit-exact comparisons with lossless decodes.
  for (std::size_t i = 0; i < s16.size(); ++i) out[i] = static_cast<float>(s16[i]) * 0x1p-15f;
  return out;
}

const std::vector<Format>& formats() {
  static const std::vector<Format> f{
      {"wav", ".wav", "-c:a pcm_s16le", true},
      {"flac", ".flac", "-c:a flac", true},
      {"alac", ".m4a", "-c:a alac", true},
      {"mp3", ".mp3", "-c:a libmp3lame -b:a 192k", false},
      // A movie timescale of the sample rate keeps the edit list exact to the frame.
      {"aac", ".m4a", "-c:a aac -b:a 192k -movie_timescale 44100", false},
      {"vorbis", ".ogg", "-c:a libvorbis -q:a 5", false},
  };
  return f;
}

const Format& format(const std::string& name) {
  for (const auto& f : formats())
    if (name == f.name) return f;
  throw std::invalid_argument(name);
}

namespace {
void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}
// Another test process may be making the same file: each writes its own temporary and
// renames it into place.
std::string temp_name(const std::string& final_path, const std::string& ext) {
  // The extension stays last because ffmpeg picks the container from it.
  return final_path + ".tmp" + std::to_string(::getpid()) + ext;
}
}  // namespace

std::string encode(const std::string& name, const std::vector<std::int16_t>& s16, std::uint32_t rate,
                   int channels, const Format& fmt) {
  std::string path = fixture_dir() + "/" + name + fmt.ext;
  // Only the name and extension are checked. Other samples, another rate or other options need a
  // new name, or the old file is returned.
  if (fs::exists(path)) return path;
  std::string raw = temp_name(path, ".s16");
  {
    // The inner block closes the stream, and so writes out its buffer, before ffmpeg opens the
    // file.
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s16.data()), static_cast<std::streamsize>(s16.size() * 2));
  }
  std::string tmp = temp_name(path, fmt.ext);
  run("ffmpeg -nostdin -v error -y -f s16le -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
      " -i '" + raw + "' " + fmt.codec_args + " '" + tmp + "'");
  fs::remove(raw);
  // Renaming comes last and only after ffmpeg succeeded, since run() throws otherwise. A file
  // found under its final name is thus a complete one.
  fs::rename(tmp, path);
  return path;
}

std::string ffmpeg_make(const std::string& name, const std::string& args) {
  std::string path = fixture_dir() + "/" + name;
  if (fs::exists(path)) return path;
  // Here `name` already includes the extension, unlike in encode().
  std::string ext = fs::path(name).extension().string();
  std::string tmp = temp_name(path, ext);
  run("ffmpeg -nostdin -v error -y " + args + " '" + tmp + "'");
  fs::rename(tmp, path);
  return path;
}

}  // namespace md::test
