/*
 * Checks decoding against known audio: one 2.5 s stereo noise buffer is encoded into many formats,
 * opened as tracks and read back, then compared sample by sample where the format is lossless and
 * by best alignment where it is not. Where the order of packets, seeks or errors matters, scripted
 * FakePackets stand in for a file. Samples are interleaved floats, so a frame index is doubled to
 * reach its left sample. A seek sent through the channel takes effect in a later read(), and its
 * landing can then be taken once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio/decoder/decoder_source.h"
#include "audio/decoder/sample_convert.h"
#include "fake_packets.h"
#include "fixtures.h"

using namespace md::audio;
using md::test::FakePackets;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 110250;  // 2.5 s

const std::vector<std::int16_t>& source_s16() {
  // Built on first use and kept, so fixture() and the comparisons work from the very same samples.
  static const auto s = md::test::noise_s16(kFrames, 7);
  return s;
}
const std::vector<float>& source() {
  static const auto f = md::test::to_float(source_s16());
  return f;
}
std::string fixture(const md::test::Format& f) {
  return md::test::encode(std::string("noise_") + f.name, source_s16(), kRate, 2, f);
}

// A read shorter than the chunk counts as the end, so a source must fill each read until then.
// With 220500 samples and a chunk of 4096, 53 full reads are followed by one of 3412. The chunk
// must be greater than 0, or the loop would not end.
std::vector<float> read_all(Source& s, std::size_t chunk = 4096) {
  std::vector<float> out;
  std::vector<float> buf(chunk);
  for (;;) {
    std::size_t n = s.read(buf.data(), chunk);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < chunk) return out;
  }
}

// The offset (in frames, within +-range) at which `got` best matches the source from `at`.
int best_offset(const std::vector<float>& got, std::int64_t at, int range, std::size_t frames = 4096) {
  const auto& src = source();
  double best = -1e300;
  int best_o = 0;
  // The sum of products is largest where the noise lines up with itself, even after lossy coding.
  // A positive result means that the output is missing audio at its start: with 10 frames lost,
  // got[0] matches source frame 10 and the result is 10.
  for (int o = -range; o <= range; ++o) {
    double s = 0;
    for (std::size_t i = 0; i < frames && 2 * i + 1 < got.size(); ++i) {
      std::int64_t j = at + o + static_cast<std::int64_t>(i);
      // Positions outside the source add nothing to the sum, so an offset may reach past either
      // end.
      if (j < 0 || static_cast<std::size_t>(2 * j + 1) >= src.size()) continue;
      s += got[2 * i] * src[2 * j] + got[2 * i + 1] * src[2 * j + 1];
    }
    // Only a strictly greater sum wins, so empty or silent output yields -range and fails a check
    // for 0.
    if (s > best) best = s, best_o = o;
  }
  return best_o;
}

}  // namespace

TEST(SampleConversion, FullScaleTable) {
  struct Case {
    SampleKind kind;
    double raw;
    float expected;
  };
  for (const Case& c : std::vector<Case>{
           {SampleKind::U8, 0, -1.0f},
           {SampleKind::U8, 128, 0.0f},
           {SampleKind::U8, 255, 127.0f / 128.0f},
           {SampleKind::U16, 0, -1.0f},
           {SampleKind::U16, 32768, 0.0f},
           {SampleKind::U24, 8388608, 0.0f},
           {SampleKind::U24, 16777215, static_cast<float>(8388607.0 / 8388608.0)},
           {SampleKind::U32, 2147483648.0, 0.0f},
           {SampleKind::U32, 4294967295.0, static_cast<float>(4294967295.0 * 0x1p-31 - 1.0)},
           {SampleKind::S8, -128, -1.0f},
           {SampleKind::S8, 64, 0.5f},
           {SampleKind::S16, -32768, -1.0f},
           {SampleKind::S16, 16384, 0.5f},
           {SampleKind::S24, -8388608, -1.0f},
           {SampleKind::S24, 4194304, 0.5f},
           {SampleKind::S32, -2147483648.0, -1.0f},
           {SampleKind::S32, 2147483647.0, static_cast<float>(2147483647.0 * 0x1p-31)},
       }) {
    // This relies on SampleKind listing the unsigned kinds first, up to U32. The raw value is a
    // double because that holds both 4294967295 and -2147483648 exactly; each is cast only to the
    // type its kind needs.
    float got = c.kind <= SampleKind::U32 ? convert_unsigned(c.kind, static_cast<std::uint32_t>(c.raw))
                                          : convert_signed(c.kind, static_cast<std::int32_t>(c.raw));
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.kind) << " " << c.raw;
  }
  // Floating-point input is narrowed but not clipped: -1.5 stays beyond full scale.
  EXPECT_EQ(convert_f64(0.1), 0.1f);
  EXPECT_EQ(convert_f64(-1.5), -1.5f);
}

TEST(DecoderSource, EveryFormatDecodesToTheSourceLengthLosslessBitExact) {
  for (const auto& f : md::test::formats()) {
    auto src = open_track(fixture(f), std::nullopt, std::nullopt);
    EXPECT_EQ(src->sample_rate(), kRate) << f.name;
    EXPECT_EQ(src->channels(), 2) << f.name;
    EXPECT_EQ(src->lossless(), f.lossless) << f.name;
    auto out = read_all(*src);
    // The length must match for lossy formats too, so the encoder's delay and padding have to be
    // trimmed exactly.
    ASSERT_EQ(out.size(), source().size()) << f.name << ": priming, padding or tail not right";
    if (f.lossless) {
      EXPECT_EQ(out, source()) << f.name;
    } else {
      EXPECT_EQ(best_offset(out, 0, 2000), 0) << f.name;
      // The last 4096 frames must line up as well; audio lost in the middle and made up for by
      // padding would pass the length check but not this one.
      EXPECT_EQ(best_offset({out.end() - 8192, out.end()}, kFrames - 4096, 2000), 0) << f.name;
    }
  }
}

TEST(DecoderSource, ChannelSeeksLandOnTheTargetFrameWithTheAudioThere) {
  // The targets run forwards and then back to 0.0, so seeks in both directions are covered on one
  // open source.
  const double targets[] = {0.5, 1.2345678, 2.0, 0.0};
  for (const auto& f : md::test::formats()) {
    auto src = open_track(fixture(f), std::nullopt, std::nullopt);
    auto [tx, rx] = make_seek_channel();
    src->set_seek_receiver(std::move(rx));
    std::vector<float> buf(2 * 4096);
    // 1000 samples are 500 whole frames, so the next read starts on a frame boundary and can seek
    // at once.
    src->read(buf.data(), 1000);
    for (double t : targets) {
      ASSERT_TRUE(tx.send(t));
      std::size_t n = src->read(buf.data(), buf.size());
      // Even the latest target leaves enough audio for a full read: frame 88200 plus 4096 is below
      // 110250.
      ASSERT_EQ(n, buf.size());
      auto landed = src->take_seek_landing();
      ASSERT_TRUE(landed.has_value());
      // The target is rounded down to a frame: 1.2345678 s times 44100 is 54444.44, so frame
      // 54444.
      auto target = static_cast<std::uint64_t>(std::floor(t * kRate));
      EXPECT_EQ(*landed, target) << f.name << " " << t;
      // The count is a position in the track, not a tally of samples handed out: after a seek to
      // 0.5 s it is 44100 plus the 8192 just read.
      EXPECT_EQ(src->samples_emitted(), target * 2 + n);
      // Past the 40 ms fade the audio is the source's from the landing frame on.
      std::size_t fade = 2 * (kRate / 25);
      // The fade covers 1764 frames, or 3528 samples, which leaves 4664 samples to compare.
      std::vector<float> after(buf.begin() + static_cast<std::ptrdiff_t>(fade), buf.end());
      // The fade is counted in samples, so it is halved to move the frame position.
      auto at = static_cast<std::int64_t>(target + fade / 2);
      if (f.lossless) {
        std::vector<float> expected(source().begin() + 2 * at, source().begin() + 2 * at + after.size());
        EXPECT_EQ(after, expected) << f.name << " " << t;
      } else {
        EXPECT_EQ(best_offset(after, at, 1500, after.size() / 2), 0) << f.name << " " << t;
      }
    }
  }
}

TEST(DecoderSource, QueuedSeeksMakeOneSeekAndOneFade) {
  // The fake counts the seeks it is asked for here, which shows whether skipped targets still
  // reach the reader.
  int seeks = 0;
  auto src = std::make_unique<DecoderSource>(std::make_unique<FakePackets>(FakePackets::pcm(200, 441), &seeks),
                                             FakePackets::stereo_pcm_info(), std::nullopt, std::nullopt);
  auto [tx, rx] = make_seek_channel();
  src->set_seek_receiver(std::move(rx));
  std::vector<float> buf(2 * 44100);
  src->read(buf.data(), 100);
  // All three wait in the channel until the next read, which must carry out only the last: 0.5 s,
  // frame 22050.
  tx.send(0.3);
  tx.send(1.1);
  tx.send(0.5);
  std::size_t n = src->read(buf.data(), buf.size());
  ASSERT_EQ(n, buf.size());
  EXPECT_EQ(seeks, 1);
  EXPECT_EQ(src->take_seek_landing(), 22050u);
  // Taking the landing clears it, so one seek is reported once.
  EXPECT_FALSE(src->take_seek_landing().has_value());
  // One 40 ms fade: the first sample is 0.0, the gain then rises to 1 - 1/F over F samples.
  const std::size_t F = 2 * (44100 / 25);
  EXPECT_EQ(buf[0], 0.0f);
  auto raw = [](std::size_t i) {  // the fake's sample i after the landing
    // Frame 22050 gives 22050/32768, about 0.673, on the left and its negative on the right, so a
    // wrong position or swapped channels would show.
    std::int64_t frame = 22050 + static_cast<std::int64_t>(i / 2);
    float l = static_cast<float>(frame % 30000) * 0x1p-15f;
    return i % 2 == 0 ? l : -l;
  };
  for (std::size_t i : {std::size_t{1}, std::size_t{2}, F / 2, F - 1}) {
    // The gain rises per sample, not per frame: 1/3528 at sample 1, 0.5 at sample 1764 and
    // 3527/3528 at the last one.
    float gain = 1.0f - std::min(static_cast<float>(F - i) / static_cast<float>(F), 1.0f);
    EXPECT_FLOAT_EQ(buf[i], raw(i) * gain) << i;
  }
  for (std::size_t i = F; i < n; ++i) ASSERT_EQ(buf[i], raw(i)) << "no second fade at " << i;
}

// Three samples end between the left and right halves of a frame. Jumping at that point would put
// a left sample where a right one is due and swap the channels from there on, so the seek has to
// wait for one more sample.
TEST(DecoderSource, ASeekArrivingInsideAFrameWaitsForTheFrameToEnd) {
  auto src = std::make_unique<DecoderSource>(std::make_unique<FakePackets>(FakePackets::pcm(100, 441)),
                                             FakePackets::stereo_pcm_info(), std::nullopt, std::nullopt);
  auto [tx, rx] = make_seek_channel();
  src->set_seek_receiver(std::move(rx));
  float buf[8];
  ASSERT_EQ(src->read(buf, 3), 3u);  // frame 1 half handed out
  tx.send(0.5);
  ASSERT_EQ(src->read(buf, 3), 3u);
  EXPECT_EQ(buf[0], -1.0f * 0x1p-15f);  // the right sample of frame 1 comes first
  EXPECT_EQ(buf[1], 0.0f);              // then the sought position, faded in from 0
  EXPECT_EQ(src->take_seek_landing(), 22050u);
}

TEST(DecoderSource, SegmentPlaysFromStartToEnd) {
  for (const char* name : {"wav", "flac", "mp3"}) {
    const auto& f = md::test::format(name);
    auto src = open_track(fixture(f), 1.0, 2.0);
    // The duration is that of the segment, not of the 2.5 s file behind it.
    EXPECT_EQ(src->total_duration(), 1.0);
    auto out = read_all(*src, 1000);
    ASSERT_EQ(out.size(), 2u * 44100) << name;
    if (f.lossless) {
      // The first sample out must be the source's at 1.0 s, with no fade and nothing from before
      // the start.
      EXPECT_TRUE(std::equal(out.begin(), out.end(), source().begin() + 2 * 44100)) << name;
    } else {
      EXPECT_EQ(best_offset(out, 44100, 1500), 0) << name;
    }
  }
  // A seek before a segment's start lands on its start, not on what lies before it.
  {
    auto seg = open_track(fixture(md::test::format("wav")), 1.0, 2.0);
    std::string error;
    // This seek is made directly instead of through a channel, and the exact comparison below
    // requires that it applies no fade.
    ASSERT_TRUE(seek_source(*seg, -0.5, error));
    // Positions count from the segment's start, so landing there reads 0 and not 88200.
    EXPECT_EQ(seg->samples_emitted(), 0u);
    std::vector<float> buf(200);
    seg->read(buf.data(), buf.size());
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), source().begin() + 2 * 44100));
  }
  // Only an end: the whole start up to it.
  auto src = open_track(fixture(md::test::format("wav")), std::nullopt, 0.5);
  EXPECT_EQ(read_all(*src).size(), 2u * 22050);
  EXPECT_EQ(src->total_duration(), 0.5);
}

TEST(DecoderSource, OpeningFailuresAndContainersFoundByContent) {
  namespace fs = std::filesystem;
  std::string dir = md::test::fixture_dir();
  std::string wav = fixture(md::test::format("wav"));
  std::string wav_as_mp3 = dir + "/really_a_wav.mp3";
  // Overwriting lets the test run again in a directory that still holds the earlier copy.
  fs::copy_file(wav, wav_as_mp3, fs::copy_options::overwrite_existing);
  std::string text = dir + "/notes.mp3";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is opened.
  std::ofstream(text) << "these are not sounds\n";
  std::string video_only = md::test::ffmpeg_make("video_only.mkv", "-f lavfi -i color=c=red:s=32x32:d=0.5 -c:v mpeg4");
  std::string video_then_audio = md::test::ffmpeg_make(
      "video_then_audio.mkv", "-f lavfi -i color=c=red:s=32x32:d=0.5 -i '" + wav + "' -map 0:v -map 1:a -c:v mpeg4 -c:a flac -shortest");

  struct Case {
    std::string path;
    std::string error;  // empty: opens
  };
  for (const Case& c : std::vector<Case>{{dir + "/missing.flac", "No such file or directory"},
                                         {dir, "Is a directory"},
                                         {text, "Invalid data found when processing input"},
                                         {video_only, "No supported audio track found"},
                                         {wav_as_mp3, ""},
                                         {video_then_audio, ""}}) {
    try {
      auto src = open_track(c.path, std::nullopt, std::nullopt);
      // A case that ought to fail but opens is caught here, because its expected text is not
      // empty.
      EXPECT_EQ(c.error, "") << c.path;
      EXPECT_EQ(src->channels(), 2);
      std::vector<float> buf(200);
      EXPECT_EQ(src->read(buf.data(), 200), 200u);
      // Exact equality holds because both files that open carry lossless audio: PCM under a wrong
      // extension, and FLAC placed after a video stream.
      EXPECT_EQ(buf[0], source()[0]) << c.path;
    } catch (const OpenError& e) {
      EXPECT_EQ(e.what(), c.error) << c.path;
    }
  }
}

TEST(DecoderSource, MissingRateOrLayoutAndEmptyLayouts) {
  auto open = [](int rate, int order, int channels) {
    auto info = FakePackets::stereo_pcm_info(44100);
    info.codec->sample_rate = rate;
    // The old layout is released and reset before its fields are set by hand.
    av_channel_layout_uninit(&info.codec->ch_layout);
    info.codec->ch_layout.order = static_cast<AVChannelOrder>(order);
    info.codec->ch_layout.nb_channels = channels;
    // The mask applies only to the native order, and it has to agree with the channel count:
    // stereo for 2, no bits for 0.
    if (order == AV_CHANNEL_ORDER_NATIVE) info.codec->ch_layout.u.mask = channels == 2 ? AV_CH_LAYOUT_STEREO : 0;
    return std::make_unique<DecoderSource>(std::make_unique<FakePackets>(FakePackets::pcm(10, 441)), std::move(info),
                                           std::nullopt, std::nullopt);
  };
  // A container that names no rate plays at 44100 Hz; no layout at all means two channels.
  auto a = open(0, AV_CHANNEL_ORDER_NATIVE, 2);
  EXPECT_EQ(a->sample_rate(), 44100u);
  // A layout that is there but holds no channel cannot be played.
  try {
    open(44100, AV_CHANNEL_ORDER_NATIVE, 0);
    // The constructor itself must throw, so a source without channels never comes to exist.
    ADD_FAILURE() << "an empty layout opened";
  } catch (const OpenError& e) {
    EXPECT_STREQ(e.what(), "No supported audio track found");
  }
}

TEST(DecoderSource, DecodeErrorPolicy) {
  struct Case {
    int bad;
    bool plays_on;
  };
  // The limit lies between the first two cases: 50 errors in a row are survived, the 51st ends the
  // track. Good packets follow the bad ones in each script, so an empty output shows that decoding
  // stopped before reaching them.
  for (const Case& c : std::vector<Case>{{50, true}, {51, false}, {1, true}}) {
    std::vector<FakePackets::Packet> script;
    for (int i = 0; i < c.bad; ++i) script.push_back(FakePackets::bad(0));
    for (auto& p : FakePackets::pcm(3, 441)) script.push_back(std::move(p));
    auto src = std::make_unique<DecoderSource>(std::make_unique<FakePackets>(std::move(script)),
                                               FakePackets::stereo_pcm_info(), std::nullopt, std::nullopt);
    testing::internal::CaptureStderr();
    auto out = read_all(*src, 500);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    // Each failed packet logs one line with its running count, and none may follow the 51st.
    int lines = std::min(c.bad, 51);
    for (int i = 1; i <= lines; ++i)
      expected += "[Melodrift] Decode error (" + std::to_string(i) + "x): Invalid data found when processing input\n";
    if (!c.plays_on) expected += "[Melodrift] Too many consecutive decode errors, stopping.\n";
    EXPECT_EQ(err, expected) << c.bad;
    // Three packets of 441 stereo frames make 2646 samples.
    EXPECT_EQ(out.size(), c.plays_on ? 3u * 441 * 2 : 0u) << c.bad;
  }
  // A good packet in between starts the count again.
  std::vector<FakePackets::Packet> script;
  // This makes 120 bad packets in all but at most 40 in a row. Without the reset the count would
  // pass 50 in the second round; the missing "(41x)" shows that it starts again at 1.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) script.push_back(FakePackets::bad(0));
    script.push_back(FakePackets::pcm(1, 441)[0]);
  }
  auto src = std::make_unique<DecoderSource>(std::make_unique<FakePackets>(std::move(script)),
                                             FakePackets::stereo_pcm_info(), std::nullopt, std::nullopt);
  testing::internal::CaptureStderr();
  auto out = read_all(*src);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.size(), 3u * 441 * 2);
  EXPECT_EQ(err.find("Too many"), std::string::npos);
  EXPECT_EQ(err.find("(41x)"), std::string::npos);
}

TEST(DecoderSource, BuffersInAnotherFormatAreConvertedToTheTracks) {
  // One stream whose second half changes to 22,050 Hz mono (two MP3 files joined).
  auto stereo = md::test::noise_s16(44100, 3);
  std::vector<std::int16_t> mono(22050);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<std::int16_t>(12000 * std::sin(i * 0.05));
  // Without the Xing header the file does not tell its encoder delay, and the second part brings
  // no extra header frame into the middle of the joined stream.
  md::test::Format plain{"mp3", ".mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", false};
  std::string a = md::test::encode("change_a", stereo, 44100, 2, plain);
  std::string b = md::test::encode("change_b", mono, 22050, 1, plain);
  std::string joined = md::test::fixture_dir() + "/format_change.mp3";
  {
    // The inner block closes the streams, so the joined file is complete before it is opened.
    std::ofstream out(joined, std::ios::binary);
    std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
    out << ia.rdbuf() << ib.rdbuf();
  }
  auto src = open_track(joined, std::nullopt, std::nullopt);
  // The reader reports one format for the whole stream; half the buffers differ from it.
  ASSERT_EQ(src->channels(), 2);
  // The expected length follows the rate the source reports: at 44100 Hz it is 92610 frames, give
  // or take 2205.
  const double rate = src->sample_rate();
  auto out = read_all(*src);
  ASSERT_EQ(out.size() % 2, 0u);
  std::size_t frames = out.size() / 2;
  // Two seconds at the track's rate, plus both halves' untrimmed encoder delay and padding.
  EXPECT_NEAR(static_cast<double>(frames), 2.1 * rate, 0.05 * rate);
  // The mono half reaches both channels alike: nothing went out of step.
  double diff = 0, energy = 0;
  // The window runs from two thirds to 95 percent of the output, which keeps it inside the mono
  // half and clear of the padding at the end.
  for (std::size_t i = frames - frames / 3; i < frames - frames / 20; ++i) {
    diff += std::fabs(out[2 * i] - out[2 * i + 1]);
    energy += std::fabs(out[2 * i]);
  }
  // The floor proves that the window holds the tone, so the ratio below compares real audio.
  EXPECT_GT(energy, 1000.0);
  EXPECT_LT(diff, energy * 1e-3);
}

TEST(DecoderSource, EveryListedContainerAndCodec) {
  const std::string wav = fixture(md::test::format("wav"));
  std::string cover = md::test::ffmpeg_make("cover.png", "-f lavfi -i color=c=blue:s=64x64 -frames:v 1");
  struct Case {
    const char* file;
    std::string args;
    bool exact;        // decodes to the very samples
    double tolerance;  // else: the largest difference allowed
    bool longer;       // block padding at the end is allowed
  };
  // The 8-bit case may differ by one step of its scale, 1/128; the formats marked exact hold
  // 16-bit samples without loss.
  for (const Case& c : std::vector<Case>{
           {"pcm_u8.wav", "-c:a pcm_u8", false, 1.0 / 128, false},
           {"pcm_s24.wav", "-c:a pcm_s24le", true, 0, false},
           {"pcm_s32.wav", "-c:a pcm_s32le", true, 0, false},
           {"pcm_f32.wav", "-c:a pcm_f32le", true, 0, false},
           {"pcm_f64.wav", "-c:a pcm_f64le", true, 0, false},
           {"alac.caf", "-c:a alac", true, 0, false},
           {"pcm.caf", "-c:a pcm_s16be", true, 0, false},
           {"flac.mkv", "-c:a flac", true, 0, false},
           // Matroska carries no end trimming for Vorbis: the last block's padding stays.
           {"vorbis.webm", "-c:a libvorbis", false, 0.3, true},
           {"adpcm_ima.wav", "-c:a adpcm_ima_wav", false, 0.3, true},
           {"adpcm_ms.wav", "-c:a adpcm_ms", false, 0.3, true},
           {"cover_first.mp3", "-map 1:v -map 0:a -c:v png -disposition:v attached_pic -c:a libmp3lame -id3v2_version 3",
            false, 0.3, false},
       }) {
    SCOPED_TRACE(c.file);
    // The picture is the second input, but its arguments map it first, so the audio is not the
    // file's first stream.
    std::string inputs = "-i '" + wav + "'" + (std::string(c.file) == "cover_first.mp3" ? " -i '" + cover + "'" : "");
    std::string path = md::test::ffmpeg_make(c.file, inputs + " " + c.args);
    auto src = open_track(path, std::nullopt, std::nullopt);
    auto out = read_all(*src);
    if (c.longer) {
      ASSERT_GE(out.size(), source().size());
      // Only the extra samples at the end are dropped; what remains must still match from the
      // first sample on.
      out.resize(source().size());
    } else {
      ASSERT_EQ(out.size(), source().size());
    }
    if (c.exact) {
      EXPECT_EQ(out, source());
    } else {
      double worst = 0;
      for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(double(out[i]) - source()[i]));
      EXPECT_LE(worst, c.tolerance);
      // A tolerance of 0.3 is wide, so the alignment is checked too, from frame 20000 to the end.
      EXPECT_EQ(best_offset({out.begin() + 2 * 20000, out.end()}, 20000, 500), 0);
    }
  }
}

TEST(DecoderSource, DamagedFilesPlayUpToTheDamageAndEnd) {
  namespace fs = std::filesystem;
  for (const char* name : {"wav", "flac", "mp3", "aac", "vorbis"}) {
    SCOPED_TRACE(name);
    std::string good = fixture(md::test::format(name));
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Damage {
      const char* what;
      std::string data;
    };
    // The cut leaves the header announcing more audio than the file still holds.
    std::string truncated = bytes.substr(0, bytes.size() / 2);
    std::string scribbled = bytes;
    std::uint32_t s = 3;
    // The damage starts a third of the way in and covers at most 4000 bytes, so the beginning of
    // the file stays as it was.
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4000 && i < bytes.size(); ++i) {
      // The unsigned arithmetic wraps, and the fixed start value makes the damage the same on
      // every run.
      s = s * 1664525u + 1013904223u;
      scribbled[i] = static_cast<char>(s >> 24);
    }
    for (const Damage& d : std::vector<Damage>{{"truncated", truncated}, {"scribbled", scribbled}}) {
      std::string path = md::test::fixture_dir() + "/damaged_" + d.what + "_" + name + md::test::format(name).ext;
      std::ofstream(path, std::ios::binary) << d.data;
      testing::internal::CaptureStderr();
      try {
        auto src = open_track(path, std::nullopt, std::nullopt);
        auto out = read_all(*src);
        // Damage may add at most 4096 frames to the source's length: 220500 plus 8192 samples.
        EXPECT_LE(out.size(), source().size() + 2 * 4096) << d.what;
        std::vector<float> more(64);
        // The end must last: a read after it gives nothing, even though the file was damaged.
        EXPECT_EQ(src->read(more.data(), 64), 0u) << d.what;
      } catch (const OpenError& e) {
        // Refusing to open is accepted as well, but only as an OpenError with a text; another
        // exception would fail the test.
        EXPECT_NE(std::string(e.what()), "") << d.what;  // refused with a text, nothing more
      }
      // The messages are dropped, but the capture has to be ended on both paths before the next
      // round starts a new one.
      testing::internal::GetCapturedStderr();
    }
  }
}
