// Seeks in long MP3 files (CBR, and VBR with a Xing table) go to a frame they know by
// number and land exactly where the same file decoded from its start has that frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>

#include "audio/decoder/decoder_source.h"
#include "audio/decoder/mpeg_audio_index.h"
#include "fixtures.h"

using namespace md::audio;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kSeconds = 300;

struct LongFile {
  const char* name;
  const char* args;
};
const LongFile kFiles[] = {
    {"long_cbr.mp3", "-c:a libmp3lame -b:a 96k"},
    {"long_vbr.mp3", "-c:a libmp3lame -q:a 5"},  // LAME writes a Xing table for VBR
};

std::string make_long(const LongFile& f) {
  // Noise never repeats, so audio from a wrong frame cannot pass for the right one.
  return md::test::ffmpeg_make(f.name, "-f lavfi -i anoisesrc=seed=16:amplitude=0.4:d=" + std::to_string(kSeconds) +
                                           ":r=44100 -ac 2 " + std::string(f.args));
}

// Seconds to seek to: both sides of the 20 s mark, backwards and forwards, the last second.
const double kTargets[] = {150.25, 21.0, 299.0, 19.5, 77.7777, 250.0, 20.0, 0.5};
constexpr std::size_t kWindow = 8192;  // frames compared after each seek

// The decoded audio at each target frame, from one pass through the file from its start.
std::map<std::uint64_t, std::vector<float>> linear_windows(const std::string& path, std::uint64_t& total) {
  std::map<std::uint64_t, std::vector<float>> want;
  for (double t : kTargets) want[static_cast<std::uint64_t>(std::floor(t * kRate))];
  auto src = open_track(path, std::nullopt, std::nullopt);
  std::vector<float> buf(2 * 65536);
  std::uint64_t at = 0;
  for (;;) {
    std::size_t n = src->read(buf.data(), buf.size());
    const std::uint64_t frames = n / 2;
    for (auto& [start, w] : want) {
      for (std::uint64_t f = std::max(start, at); f < std::min(start + kWindow, at + frames); ++f) {
        w.push_back(buf[2 * (f - at)]);
        w.push_back(buf[2 * (f - at) + 1]);
      }
    }
    at += frames;
    if (n < buf.size()) break;
  }
  total = at;
  return want;
}

}  // namespace

TEST(LongMp3Seeks, LandOnTheTargetFrameWithTheAudioDecodedFromTheStart) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    const std::string path = make_long(f);
    std::uint64_t total = 0;
    auto want = linear_windows(path, total);
    ASSERT_GT(total, static_cast<std::uint64_t>(kSeconds - 1) * kRate);

    // Playing: seeks come over the channel and are followed by a 40 ms fade-in.
    auto src = open_track(path, std::nullopt, std::nullopt);
    auto [tx, rx] = make_seek_channel();
    src->set_seek_receiver(std::move(rx));
    std::vector<float> buf(2 * kWindow);
    src->read(buf.data(), 1000);
    const std::size_t fade = 2 * (kRate / 25);
    for (double t : kTargets) {
      const auto target = static_cast<std::uint64_t>(std::floor(t * kRate));
      ASSERT_TRUE(tx.send(t));
      ASSERT_EQ(src->read(buf.data(), buf.size()), buf.size()) << t;
      EXPECT_EQ(src->take_seek_landing(), target) << t;
      const auto& w = want[target];
      ASSERT_EQ(w.size(), buf.size()) << t;
      EXPECT_TRUE(std::equal(buf.begin() + fade, buf.end(), w.begin() + fade)) << t;
    }

    // From a seek near the end, the audio ends where it ends decoded from the start.
    ASSERT_TRUE(tx.send(299.5));
    std::uint64_t emitted = 0;
    for (std::size_t n; (n = src->read(buf.data(), buf.size())) > 0;) emitted += n / 2;
    EXPECT_EQ(static_cast<std::uint64_t>(std::floor(299.5 * kRate)) + emitted, total);

    // Paused: a fresh source is opened and positioned without a fade.
    for (double t : {250.0, 21.0, 150.25}) {
      const auto target = static_cast<std::uint64_t>(std::floor(t * kRate));
      auto fresh = open_track(path, std::nullopt, std::nullopt);
      std::string error;
      ASSERT_TRUE(seek_source(*fresh, t, error)) << error;
      EXPECT_EQ(fresh->samples_emitted(), target * 2) << t;
      ASSERT_EQ(fresh->read(buf.data(), buf.size()), buf.size());
      EXPECT_EQ(buf, want[target]) << t;
    }
  }
}

TEST(LongMp3Seeks, TheFrameIndexAgreesWithTheContainerReader) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    const std::string path = make_long(f);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    auto index = MpegAudioIndex::start(fd, st.st_size);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->sample_rate(), 44100);
    EXPECT_EQ(index->samples_per_frame(), 1152);

    // Every packet the container reader gives, in order, is the frame the index counts.
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    std::int64_t frame = 0, checked = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
      if (frame % MpegAudioIndex::kStride == 0) {
        auto e = index->at_or_before(frame);
        ASSERT_TRUE(e.has_value()) << frame;
        EXPECT_EQ(e->frame, frame);
        ASSERT_EQ(e->pos, pkt->pos) << frame;
        ++checked;
      }
      ++frame;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    EXPECT_TRUE(index->finished());
    EXPECT_EQ(index->frames_counted(), frame);
    EXPECT_GT(checked, 700);
    // Past the last frame: the last kept one.
    auto last = index->at_or_before(frame + 100000);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->frame, (frame - 1) / MpegAudioIndex::kStride * MpegAudioIndex::kStride);
    index.reset();
    ::close(fd);
  }
}
