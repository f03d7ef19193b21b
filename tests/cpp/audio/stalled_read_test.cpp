// A track's file on storage that stops answering: while the reader thread is held inside a
// read, the audio path goes on decoding from the bytes already read ahead, and waits for
// nothing, whether the track is the one playing or the next one joining it gaplessly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/decoder/decoder_source.h"
#include "audio/output/device.h"
#include "audio/sink.h"
#include "fixtures.h"
#include "test_support.h"

using namespace md::audio;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = kRate * 20;  // a file of about 2.6 MB

std::string fixture() {
  static const std::string path =
      md::test::encode("stalled_read_noise", md::test::noise_s16(kFrames, 11), kRate, 2, md::test::format("flac"));
  return path;
}

// The storage stops answering: reads pass until the first one that starts at or past
// `open_below`; from then on every read, wherever it starts, is held until the test
// releases the gate.
class Gate {
 public:
  explicit Gate(std::int64_t open_below) : open_below_(open_below) {}

  ReadAhead::ReadAt read_at() {
    return [this](int fd, void* buf, std::size_t n, std::int64_t offset) -> ssize_t {
      {
        std::unique_lock l(mu_);
        if (offset >= open_below_) closed_ = true;
        if (closed_ && !released_) {
          ++held_;
          cv_.notify_all();
          cv_.wait(l, [&] { return released_; });
          --held_;
        }
      }
      return ::pread(fd, buf, n, offset);
    };
  }
  // Waits until a read is held, or until `release` ran: answers whether one is held.
  bool wait_until_held() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return held_ > 0 || released_; });
    return held_ > 0;
  }
  int held() {
    std::lock_guard l(mu_);
    return held_;
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const std::int64_t open_below_;
  int held_ = 0;
  bool closed_ = false;
  bool released_ = false;
};

// Opens the gate if the test has not finished within a minute, so that an audio path that
// waits for the held read fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(Gate& gate)
      : thread_([this, &gate] {
          std::unique_lock l(mu_);
          if (!cv_.wait_for(l, std::chrono::minutes(1), [&] { return done_; })) {
            fired_ = true;
            gate.release();
          }
        }) {}
  ~Watchdog() { finish(); }
  // Answers whether the watchdog had to open the gate.
  bool finish() {
    {
      std::lock_guard l(mu_);
      done_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

std::vector<float> read_n(Source& s, std::size_t n) {
  std::vector<float> out(n);
  std::size_t got = 0;
  while (got < n) {
    const std::size_t k = s.read(out.data() + got, std::min<std::size_t>(4096, n - got));
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

}  // namespace

TEST(StalledRead, TheAudioPathDecodesWhatIsReadAheadWhileTheReaderIsHeld) {
  const std::string path = fixture();
  // What the file decodes to when nothing stalls.
  auto plain = open_track(path, std::nullopt, std::nullopt);
  const std::vector<float> reference = read_n(*plain, kFrames * 2);
  ASSERT_EQ(reference.size(), kFrames * 2);

  // The storage stops once the reader reaches 512 KiB: the opening and the first second of
  // audio (at most 176 KB of FLAC) lie well before it.
  constexpr std::int64_t kHeldFrom = 512 * 1024;
  const std::size_t second = kRate * 2;
  struct Case {
    const char* what;
    std::int64_t ring;
    bool behind_another;  // joins a track that is ending, in the sink, instead of being read directly
  };
  for (const Case& c : {Case{"the playing track, file held whole", ReadAhead::kDefaultRing, false},
                        Case{"the playing track, ring smaller than the file", 1 << 20, false},
                        Case{"the next track, joining gaplessly", ReadAhead::kDefaultRing, true}}) {
    SCOPED_TRACE(c.what);
    Gate gate(kHeldFrom);
    Watchdog watchdog(gate);
    auto decoder = open_track(path, std::nullopt, std::nullopt, FileReading{c.ring, gate.read_at()});
    ASSERT_TRUE(gate.wait_until_held()) << "the reader never reached the held part";

    std::vector<float> got;
    std::vector<float> expected(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(second));
    int held_while_reading = 0;
    bool waited = false;
    if (!c.behind_another) {
      got = read_n(*decoder, second);
      held_while_reading = gate.held();
      waited = watchdog.finish();
    } else {
      // A quarter second of the ending track, then the new one from its first sample, through
      // the sink as the device's callback pulls it.
      const std::vector<float> ending(kRate / 2, 0.25f);
      TestDevice device(kRate, 2);
      Sink sink(kRate, 2);
      device.start(&sink);
      sink.append(std::make_unique<md::test::VectorSource>(ending, kRate, 2));
      sink.append(std::move(decoder));
      got = device.pull(ending.size() / 2 + second / 2, 512);
      device.stop();
      held_while_reading = gate.held();
      waited = watchdog.finish();
      gate.release();  // before the sink lets the decoder go: its reader ends once let out
      expected.insert(expected.begin(), ending.begin(), ending.end());
    }
    gate.release();
    EXPECT_EQ(held_while_reading, 1) << "the reader was let go while the audio path read";
    ASSERT_FALSE(waited) << "the audio path waited for the held read";
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the samples differ from the file's";

    // Once the storage answers again, the rest of the track follows.
    if (!c.behind_another) {
      std::vector<float> rest = read_n(*decoder, kFrames * 2);
      ASSERT_EQ(rest.size(), reference.size() - second);
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), reference.begin() + static_cast<std::ptrdiff_t>(second)));
    }
  }
}
