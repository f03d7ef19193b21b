/*
 * Plays back a fixed list of packets through the PacketSource interface, so decoder tests need no
 * media file. pcm() and bad() build the entries, stereo_pcm_info() describes the matching stream,
 * and read_packet() and seek() move one shared index over the list. Timestamps count frames, which
 * lets a test work out the expected samples from a packet's position.
 */
#pragma once
// A packet source over a script of 16-bit stereo PCM packets, some of them damaged.
#include <cstring>
#include <vector>

#include "audio/decoder/packet_source.h"

namespace md::test {

class FakePackets : public audio::PacketSource {
 public:
  struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t pts;
  };
  explicit FakePackets(std::vector<Packet> script, int* seeks = nullptr) : script_(std::move(script)), seeks_(seeks) {}

  int read_packet(AVPacket* pkt) override {
    // The index stays at the end, so repeated reads keep answering end of file until a seek moves
    // it back.
    if (pos_ >= script_.size()) return AVERROR_EOF;
    const Packet& p = script_[pos_++];
    // Allocates a buffer that belongs to `pkt`; the caller releases it with the packet.
    int rc = av_new_packet(pkt, static_cast<int>(p.data.size()));
    if (rc < 0) return rc;
    std::memcpy(pkt->data, p.data.data(), p.data.size());
    pkt->pts = pkt->dts = p.pts;
    pkt->stream_index = 0;
    return 0;
  }
  int seek(std::int64_t ts) override {
    // The counter is optional and belongs to the caller, so it must outlive this object.
    if (seeks_) ++*seeks_;
    // Takes the last packet in script order that starts at or before `ts`. With packets at 0, 1024
    // and 2048, a seek to 1500 goes to the one at 1024. If none qualifies, reading restarts at the
    // first.
    std::size_t best = 0;
    for (std::size_t i = 0; i < script_.size(); ++i)
      if (script_[i].pts <= ts) best = i;
    pos_ = best;
    return 0;
  }

  // PCM packets of `frames` frames each, the samples counting up from `first`.
  static std::vector<Packet> pcm(std::size_t packets, std::size_t frames, std::int64_t first_pts = 0) {
    std::vector<Packet> out;
    std::int64_t pts = first_pts;
    for (std::size_t i = 0; i < packets; ++i) {
      Packet p;
      p.pts = pts;
      p.data.resize(frames * 4);
      for (std::size_t f = 0; f < frames; ++f) {
        // The value follows from the frame's timestamp: frame 3 of a packet at 1024 holds 1027 on
        // the left and -1027 on the right. Wrapping at 30000 keeps both signs inside 16 bits.
        auto l = static_cast<std::int16_t>((pts + static_cast<std::int64_t>(f)) % 30000);
        auto r = static_cast<std::int16_t>(-l);
        std::memcpy(&p.data[f * 4], &l, 2);
        std::memcpy(&p.data[f * 4 + 2], &r, 2);
      }
      pts += static_cast<std::int64_t>(frames);
      out.push_back(std::move(p));
    }
    return out;
  }
  // A packet the PCM decoder refuses (shorter than one frame).
  static Packet bad(std::int64_t pts) { return Packet{{0x01}, pts}; }

  static audio::TrackInfo stereo_pcm_info(int rate = 44100) {
    audio::TrackInfo info;
    info.codec.reset(avcodec_parameters_alloc());
    info.codec->codec_type = AVMEDIA_TYPE_AUDIO;
    info.codec->codec_id = AV_CODEC_ID_PCM_S16LE;
    info.codec->sample_rate = rate;
    av_channel_layout_default(&info.codec->ch_layout, 2);
    info.codec->format = AV_SAMPLE_FMT_S16;
    info.codec->bits_per_coded_sample = 16;
    info.codec->block_align = 4;
    // One tick is one frame, matching the timestamps pcm() hands out. A rate of zero or less still
    // reaches the codec parameters above, but the time base falls back to 44100 so that its
    // denominator stays valid.
    info.time_base = AVRational{1, rate > 0 ? rate : 44100};
    info.start_pts = 0;
    return info;
  }

 private:
  std::vector<Packet> script_;
  std::size_t pos_ = 0;
  int* seeks_;
};

}  // namespace md::test
