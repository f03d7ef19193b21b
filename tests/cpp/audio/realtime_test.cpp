// The audio thread's per-sample and per-block paths (sink, equalizer, track source)
// neither allocate nor take a lock once a track has started.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/mem.h>
}

#include "audio/decoder/read_ahead.h"
#include "audio/eq/eq_source.h"
#include "audio/output/device.h"
#include "audio/sink.h"
#include "audio/track_source.h"
#include "test_support.h"

namespace {
// Per thread, so only calls made by the thread that sets it are counted; work done meanwhile by a
// background reader thread is left out.
thread_local bool counting = false;
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
}  // namespace

// Every allocation goes through malloc and its kin (operator new, FFmpeg's av_malloc).
extern "C" {
// glibc's own entry points. The replacements below must forward to these, since calling malloc
// from within malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t m) {
  if (counting) ++allocations;
  return __libc_calloc(n, m);
}
void* realloc(void* p, std::size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}
// Failure is reported through the return value, with *out left as it was, as POSIX callers expect.
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (counting) ++allocations;
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  if (counting) ++allocations;
  return __libc_memalign(align, n);
}
void* memalign(std::size_t align, std::size_t n) {
  if (counting) ++allocations;
  return __libc_memalign(align, n);
}
// Releasing memory counts as an allocation too, since the allocator may lock or do long work
// there. Freeing null does nothing and is not counted.
void free(void* p) {
  if (counting && p) ++allocations;
  __libc_free(p);
}
}

// Defined in the test program, this takes the place of the library's function, and RTLD_NEXT finds
// the real one behind it. The count goes up before the call, so a lock that nobody contends for
// counts as well.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  static auto real = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (counting) ++locks;
  return real(m);
}
// An attempt counts even when it does not get the mutex.
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
  static auto real = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  if (counting) ++locks;
  return real(m);
}

namespace {

// An endless tone, written without allocating.
class Tone : public md::audio::Source {
 public:
  Tone(std::uint32_t rate, std::uint16_t ch) : rate_(rate), ch_(ch) {}
  std::uint16_t channels() const override { return ch_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<double> total_duration() const override { return 600.0; }
  std::size_t read(float* out, std::size_t n) override {
    // pos_ counts samples, so dividing by the channels gives all samples of a frame the same
    // value: in stereo, samples 6 and 7 both belong to frame 3.
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.5f * std::sin(0.03f * static_cast<float>(pos_++ / ch_));
    return n;
  }

 private:
  std::uint32_t rate_;
  std::uint16_t ch_;
  std::uint64_t pos_ = 0;
};

struct Counts {
  long allocations, locks;
};

// Builds the chain from tone through equalizer and track source to the sink, then calls render
// itself instead of pulling through the device, so that the work runs on the thread being counted.
Counts render_steady(std::uint32_t device_rate, std::uint16_t device_channels, std::uint32_t rate, std::uint16_t ch) {
  // Declared first and so destroyed last: the track source inside the sink is given its address.
  md::test::FakeApp app;
  md::audio::TestDevice device(device_rate, device_channels);
  auto sink = std::make_shared<md::audio::Sink>(device_rate, device_channels);
  device.start(sink.get());
  auto state = md::make_audio_state(sink);
  state->eq_enabled->store(true);
  (*state->eq_gains)[3] = 2.0f;
  auto [tx, rx] = md::audio::make_seek_channel();
  auto eq = std::make_unique<md::audio::EqSource>(std::make_unique<Tone>(rate, ch), state->eq_gains,
                                                  state->preamp_gain, state->eq_enabled, state->frames_played,
                                                  state->current_time);
  md::audio::CurrentTrackValues current{"tone", std::nullopt, std::nullopt, state->sample_rate,
                                        state->current_path, state->start_time, state->end_time};
  sink->append(std::make_unique<md::audio::TrackSource>(std::move(eq), &app, tx, state->seek_sender,
                                                        state->frames_played, state->current_time, 600.0, true,
                                                        std::move(current)));
  // The buffer holds samples while render takes frames: 1024 frames on six channels need 6144
  // floats.
  std::vector<float> buf(1024 * device_channels);
  // The first sample of the track may lock (the hand-over) and the resampler sizes its buffers.
  for (int i = 0; i < 8; ++i) sink->render(buf.data(), 1024);

  // Drops the totals left by an earlier case; the warm-up above ran uncounted.
  allocations = 0;
  locks = 0;
  counting = true;
  for (int i = 0; i < 400; ++i) {
    // Happens in rounds 10, 60 and so on up to 360; round 10 writes a gain of 1.025.
    if (i % 50 == 10) (*state->eq_gains)[i % 10] = 1.0f + static_cast<float>(i) / 400.0f;  // coefficients recomputed
    if (i == 200) sink->set_volume(0.5f);
    if (i == 300) state->eq_enabled->store(false);
    sink->render(buf.data(), 1024);
  }
  // Must come before the stop and the destructors, whose frees would otherwise be counted.
  counting = false;
  device.stop();
  return {allocations.load(), locks.load()};
}

}  // namespace

// Shows that the counters do move for operator new, std::mutex and av_malloc; without this, the
// zeros expected by the other tests would prove nothing.
TEST(Realtime, TheHooksSeeAllocationsAndLocks) {
  std::mutex m;
  counting = true;
  auto* v = new std::vector<int>(1000, 3);
  { std::lock_guard l(m); }
  void* q = av_malloc(64);
  counting = false;
  av_free(q);
  delete v;
  EXPECT_GE(allocations.load(), 1);
  EXPECT_GE(locks.load(), 1);
  allocations = locks = 0;
}

TEST(Realtime, SteadyRenderingNeitherAllocatesNorLocks) {
  // The channel count stands before the rate here, the reverse of render_steady's parameters; keep
  // the order in mind when adding a case.
  struct Case {
    std::uint32_t device_rate;
    std::uint16_t device_channels, ch;
    std::uint32_t rate;
  };
  for (const Case& c : std::vector<Case>{{44100, 2, 2, 44100},   // passed straight through
                                         {48000, 2, 2, 44100},   // resampled
                                         {48000, 2, 1, 22050},   // mono, resampled and spread
                                         {48000, 6, 6, 48000}}) {
    Counts n = render_steady(c.device_rate, c.device_channels, c.rate, c.ch);
    EXPECT_EQ(n.allocations, 0) << c.device_rate << " " << c.rate << " " << c.ch;
    EXPECT_EQ(n.locks, 0) << c.device_rate << " " << c.rate << " " << c.ch;
  }
}

// The decoder's I/O reads from the read-ahead ring: with the bytes there, neither a read
// nor a seek within them allocates or locks, whether the ring holds the whole file or
// wakes its reader for more.
TEST(Realtime, ReadAheadReadsNeitherAllocateNorLock) {
  const std::string path = ::testing::TempDir() + "/realtime_read_ahead.bin";
  std::vector<std::uint8_t> bytes(3 << 20);
  // i * 7 alone repeats every 256 bytes; the shifted term adds one every 2048 bytes, so bytes from
  // a nearby wrong block differ. Byte 0 is 0 and byte 2048 is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Against a file of 3 MiB, the 8 MiB ring holds all of it and the 1 MiB ring only a part.
  for (std::int64_t ring : {std::int64_t{8} << 20, std::int64_t{1} << 20}) {
    md::audio::ReadAhead in(fd, static_cast<std::int64_t>(bytes.size()), ring);
    // The wait below ends at 3 MiB for the large ring and 1 MiB for the small one. The counted
    // part uses 8 x 65536 + 4096 + 100 = 528484 bytes, so it stays within what is buffered either
    // way.
    const std::int64_t want = std::min<std::int64_t>(ring, static_cast<std::int64_t>(bytes.size()));
    while (in.buffered() < want) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::uint8_t> buf(65536);
    allocations = 0;
    locks = 0;
    // Results are gathered in a flag and checked after counting ends, because a failing gtest
    // check would allocate for its message.
    bool same = true;
    counting = true;
    for (int i = 0; i < 8; ++i) {
      const std::int64_t at = in.position();
      int n = in.read(buf.data(), static_cast<int>(buf.size()));
      same = same && n == static_cast<int>(buf.size()) && std::memcmp(buf.data(), bytes.data() + at, buf.size()) == 0;
    }
    in.seek(in.position() + 4096);  // forward, inside what is read ahead
    same = same && in.read(buf.data(), 100) == 100;
    counting = false;
    EXPECT_TRUE(same) << ring;
    EXPECT_EQ(allocations.load(), 0) << ring;
    EXPECT_EQ(locks.load(), 0) << ring;
  }
  ::close(fd);
  std::remove(path.c_str());
}
