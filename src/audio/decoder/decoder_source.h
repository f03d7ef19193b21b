#pragma once
// The innermost source of a track: reads and decodes packets on demand, performs seeks that
// arrive over the track's seek channel (with a 40 ms fade-in), stops at the segment's end,
// tolerates up to 50 decode errors in a row, and hands out interleaved f32 samples.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoder/packet_source.h"
#include "audio/ffmpeg_util.h"
#include "audio/source.h"
#include "audio/state/seek_channel.h"

namespace md::audio {

class DecoderSource : public Source {
 public:
  static constexpr std::uint32_t kMaxConsecutiveErrors = 50;

  // Builds the decoder for the track the packet source selected; positioned at `start`
  // when given. Throws OpenError ("No supported audio track found" for a layout without
  // channels) or ff::Error when the library cannot make the decoder.
  DecoderSource(std::unique_ptr<PacketSource> packets, TrackInfo info, std::optional<double> start,
                std::optional<double> end);
  ~DecoderSource() override;

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::optional<double> total_duration() const override;
  std::size_t read(float* out, std::size_t n) override;

  void set_seek_receiver(SeekReceiver rx) { seek_receiver_ = std::move(rx); }
  // Moves to `seconds` after the segment start. On success answers the position where it
  // landed (seconds from the segment start); on failure the library's text, the source unchanged.
  bool seek(double seconds, double& landed, std::string& error);
  // Frames from the segment start where the last channel seek landed, once per seek.
  std::optional<std::uint64_t> take_seek_landing() override {
    auto v = seek_landing_;
    seek_landing_.reset();
    return v;
  }

  bool lossless() const { return lossless_; }
  std::optional<std::uint64_t> total_frames() const { return total_frames_; }
  std::optional<double> start_time() const { return start_time_; }
  std::optional<double> end_time() const { return end_time_; }
  std::uint64_t samples_emitted() const { return samples_emitted_; }
  double position() const;

 private:
  bool refill();
  void decode_error(int code);
  void take_frame(const AVFrame* f);
  void append_converted(const float* interleaved, std::int64_t first_index, std::size_t frames);
  void interleave(const AVFrame* f, float* dst);
  bool seek_to_frame(std::int64_t target, std::string& error);
  std::int64_t index_of(std::int64_t pts) const;
  void compute_end_limit();
  void finish();

  std::unique_ptr<PacketSource> packets_;
  TrackInfo info_;
  ff::CodecContext decoder_;
  ff::Packet packet_;
  ff::Frame frame_;

  int track_id_ = 0;
  std::uint32_t sample_rate_ = 44100;
  std::uint16_t channels_ = 2;
  bool lossless_ = false;
  std::optional<std::uint64_t> total_frames_;
  std::optional<double> start_time_;
  std::optional<double> end_time_;
  SeekReceiver seek_receiver_;

  // Decoded interleaved samples not yet handed out: [pending_head_, size) of pending_.
  std::vector<float> pending_;
  std::size_t pending_head_ = 0;
  std::vector<float> interleave_buffer_;
  std::uint64_t samples_emitted_ = 0;
  std::uint64_t fade_remaining_ = 0;
  std::uint32_t consecutive_errors_ = 0;

  // Frames (counted from the track's first sample in the file) of the segment start, of
  // the next decoded frame, of the first frame to keep after a seek, and of the end cap.
  std::int64_t start_frame_ = 0;
  std::int64_t next_index_ = 0;
  std::int64_t discard_before_ = 0;
  std::int64_t cap_frames_ = -1;
  std::uint64_t end_limit_ = UINT64_MAX;  // samples_emitted at which the segment ends
  std::int64_t preroll_frames_ = 0;
  std::int64_t head_index_ = 0;  // frame of the first pending sample

  // Decoded buffers in another rate or channel count go through this to the track's format.
  ff::Resampler converter_;
  int converter_rate_ = 0, converter_channels_ = 0;
  std::vector<float> convert_out_;

  bool draining_ = false;
  bool drained_ = false;
  bool ended_ = false;
  bool returning_ = false;
  bool anchor_pending_ = false;
  std::optional<std::uint64_t> seek_landing_;
};

// Moves the source to `seconds` after its segment start (seek_source of the playback
// commands). False with the library's text when refused; the source is then unchanged.
bool seek_source(DecoderSource& source, double seconds, std::string& error);

// Opens the file, probes it from its content alone, picks the first decodable audio
// track and builds its DecoderSource at `start`. Throws OpenError with the page's text.
std::unique_ptr<DecoderSource> open_track(const std::string& path, std::optional<double> start,
                                          std::optional<double> end, const FileReading& reading = {});

}  // namespace md::audio
