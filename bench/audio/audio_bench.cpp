// Side-by-side measurements of the audio engine, printed as ratios (not a test). Both
// sides are whole processes started the same way (this program runs itself for its side),
// so both pay process start-up:
//   render: the whole chain (decode, equalizer on, resample to 48 kHz, sink) as fast as it
//           runs, against `ffmpeg -i FILE -f f32le -ar 48000 -` on the same file (median
//           wall time of nine rounds, the order alternating);
//   engine: CPU time of the engine alone (no windows, no web views, no page) while playing
//           in real time on SDL's dummy driver, against `mpv --no-config --no-video
//           --ao=null` playing the same file for the same time (medians of five rounds). The
//           whole program's CPU while playing is bench/cpu/cpu.mjs.
// Usage: audio_bench [--seconds N] [--play-seconds N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoder/decoder_source.h"
#include "audio/engine.h"
#include "audio/eq/eq_source.h"
#include "audio/notifier.h"
#include "audio/output/device.h"
#include "audio/sink.h"
#include "audio/state/audio_state.h"
#include "commands/playback/playback_commands.h"
#include "app_api/app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class NullApp : public md::AppHandle {
 public:
  void emit_json(std::string_view, std::string) override {}
  std::shared_ptr<md::WindowHandle> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<md::WindowHandle>> windows() override { return {}; }
  std::shared_ptr<md::WindowHandle> create_window(const md::WindowSpec&, std::string& e) override {
    e = "none";
    return nullptr;
  }
  void exit(int) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
};

// The track notifier emits on its own thread, possibly after a render has returned: the
// handle it is given lives as long as the process.
NullApp& null_app() {
  static NullApp app;
  return app;
}

void set_eq(md::AudioState& st) {
  const float db[10] = {4, 3, 1, -1, -2, 0, 1, 2, 3, 4};
  for (int i = 0; i < 10; ++i) (*st.eq_gains)[i] = std::pow(10.0f, db[i] / 20.0f);
  st.preamp_gain->store(0.8f);
  st.eq_enabled->store(true);
}

// Music-like test material: noise shaped toward low frequencies, different per channel.
void make_source(const std::string& raw, double seconds) {
  std::ofstream f(raw, std::ios::binary);
  std::uint32_t s = 1;
  double l = 0, r = 0;
  const auto n = static_cast<std::size_t>(seconds * 44100);
  std::vector<std::int16_t> buf(2 * 4096);
  for (std::size_t i = 0; i < n;) {
    std::size_t k = std::min<std::size_t>(4096, n - i);
    for (std::size_t j = 0; j < k; ++j) {
      s = s * 1664525u + 1013904223u;
      l += 0.2 * ((static_cast<double>(s >> 8) / 8388608.0 - 1.0) - l);
      s = s * 1664525u + 1013904223u;
      r += 0.2 * ((static_cast<double>(s >> 8) / 8388608.0 - 1.0) - r);
      buf[2 * j] = static_cast<std::int16_t>(l * 30000);
      buf[2 * j + 1] = static_cast<std::int16_t>(r * 30000);
    }
    f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(k * 4));
    i += k;
  }
}

int run_quiet(const std::vector<std::string>& argv, struct rusage* usage = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (usage) *usage = ru;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpu_seconds(const struct rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Decode, equalize, resample and render the whole file into a 48 kHz stereo sink.
double render_chain(const std::string& path, std::size_t* frames_out) {
  md::audio::TestDevice device(48000, 2);
  auto sink = std::make_shared<md::audio::Sink>(48000, 2);
  device.start(sink.get());
  auto state = md::make_audio_state(sink);
  set_eq(*state);
  auto t0 = Clock::now();
  md::playback::play_track(null_app(), *state, path, std::nullopt, std::nullopt);
  std::vector<float> buf(2 * 4096);
  std::size_t frames = 0;
  while (sink->len() > 0) {
    sink->render(buf.data(), 4096);
    frames += 4096;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  device.stop();
  md::audio::TrackNotifier::instance().flush();
  *frames_out = frames;
  return secs;
}

// The machine's load averages, printed beside every figure.
std::string load_text() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "load average unknown";
  char buf[96];
  std::snprintf(buf, sizeof buf, "load average %.2f %.2f %.2f (%u cores)", l[0], l[1], l[2],
                std::thread::hardware_concurrency());
  return buf;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Plays the file in real time on the default device (the dummy driver here) for `seconds`.
int play_mode(const std::string& path, double seconds) {
  std::string error;
  auto stream = md::audio::open_default_output(error);
  if (!stream) {
    std::fprintf(stderr, "no output: %s\n", error.c_str());
    return 1;
  }
  auto sink = md::audio::make_sink(*stream, error);
  auto state = md::make_audio_state(sink);
  set_eq(*state);
  md::playback::play_track(null_app(), *state, path, std::nullopt, std::nullopt);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 300, play_seconds = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--play")) return play_mode(argv[i + 1], i + 2 < argc ? std::atof(argv[i + 2]) : 10);
    if (!std::strcmp(argv[i], "--render")) {
      std::size_t frames = 0;
      double t = render_chain(argv[i + 1], &frames);
      std::printf("%zu frames in %.3f s\n", frames, t);
      return 0;
    }
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--play-seconds")) play_seconds = std::atof(argv[i + 1]);
  }
  fs::path dir = fs::temp_directory_path() / ("melodrift-audio-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string raw = (dir / "source.s16").string();
  make_source(raw, seconds);
  struct Fmt {
    const char* name;
    const char* file;
    std::vector<std::string> args;
  };
  std::vector<Fmt> fmts{{"MP3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}},
                        {"FLAC", "a.flac", {"-c:a", "flac"}},
                        {"AAC", "a.m4a", {"-c:a", "aac", "-b:a", "256k"}}};
  std::printf("audio engine benchmark: %.0f s of 44.1 kHz stereo per format\n\n", seconds);
  std::printf("render throughput (whole chain to 48 kHz, equalizer on) vs ffmpeg -f f32le -ar 48000\n");
  std::printf("%-6s %12s %12s %8s\n", "format", "engine s", "ffmpeg s", "ratio");
  for (auto& f : fmts) {
    std::string path = (dir / f.file).string();
    std::vector<std::string> enc{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                 "-i", raw};
    enc.insert(enc.end(), f.args.begin(), f.args.end());
    enc.push_back(path);
    if (run_quiet(enc) != 0) {
      std::printf("%-6s could not be encoded\n", f.name);
      continue;
    }
    std::vector<double> ours, theirs;
    std::string self = fs::canonical("/proc/self/exe").string();
    auto time_run = [](const std::vector<std::string>& argv) {
      auto t0 = Clock::now();
      int rc = run_quiet(argv);
      double t = std::chrono::duration<double>(Clock::now() - t0).count();
      return rc == 0 ? t : -1.0;
    };
    // Rounds alternate which program goes first; on a shared machine single runs of either
    // spread by a quarter, so the medians are taken over nine rounds.
    bool failed = false;
    for (int round = 0; round < 9 && !failed; ++round) {
      double a = 0, b = 0;
      if (round % 2) {
        b = time_run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ar", "48000", "-"});
        a = time_run({self, "--render", path});
      } else {
        a = time_run({self, "--render", path});
        b = time_run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ar", "48000", "-"});
      }
      failed = a < 0 || b < 0;
      ours.push_back(a);
      theirs.push_back(b);
    }
    if (failed) {
      std::printf("%-6s a render failed\n", f.name);
      continue;
    }
    double a = median(ours), b = median(theirs);
    std::printf("%-6s %12.3f %12.3f %8.2f   (target <= 1.30; %s)\n", f.name, a, b, a / b, load_text().c_str());
  }

  std::printf("\nengine alone (no windows, web views or page), CPU while playing %.0f s in real time\n"
              "(SDL dummy driver) vs mpv --no-config --no-video --ao=null, medians of 5 alternating rounds;\n"
              "the whole program while playing: bench/cpu/cpu.mjs\n",
              play_seconds);
  std::printf("%-6s %12s %12s %8s\n", "format", "engine cpu", "mpv cpu", "ratio");
  std::string self = fs::canonical("/proc/self/exe").string();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (auto& f : fmts) {
    std::string path = (dir / f.file).string();
    if (!fs::exists(path)) continue;
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", play_seconds);
    char end[64];
    std::snprintf(end, sizeof end, "--length=%g", play_seconds);
    std::vector<double> ours, theirs;
    int rc = 0;
    for (int round = 0; round < 5 && rc == 0; ++round) {
      struct rusage a {}, b {};
      std::vector<std::string> engine{self, "--play", path, secs};
      std::vector<std::string> mpv{"mpv", "--no-config", "--no-video", "--ao=null", end, path};
      if (round % 2) {
        rc = run_quiet(mpv, &b);
        if (run_quiet(engine, &a) != 0) rc = -2;
      } else {
        if (run_quiet(engine, &a) != 0) rc = -2;
        if (rc == 0) rc = run_quiet(mpv, &b);
      }
      ours.push_back(cpu_seconds(a));
      theirs.push_back(cpu_seconds(b));
    }
    if (rc != 0) {
      std::printf("%-6s %s failed (exit %d)\n", f.name, rc == -2 ? "the engine" : "mpv", rc);
      continue;
    }
    double a = median(ours), b = median(theirs);
    std::printf("%-6s %12.3f %12.3f %8.2f   (%s)\n", f.name, a, b, a / b, load_text().c_str());
  }
  fs::remove_all(dir);
  return 0;
}
