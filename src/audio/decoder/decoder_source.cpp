/*
 * Turns the packets of one audio track into interleaved float samples, optionally limited to a
 * segment between a start and an end time. read hands out samples from pending_ and calls refill
 * when it is empty; refill drives the decoder, take_frame converts each decoded buffer and
 * append_converted trims it into pending_. Two scales are in use: next_index_, head_index_ and
 * cap_frames_ count frames from the stream's first sample, while samples_emitted_ counts single
 * samples from the segment's start. A seek resets the decoder and buffer, then decodes forward to
 * the exact frame.
 */
#include "audio/decoder/decoder_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "audio/decoder/sample_convert.h"
#include "audio/vector_lanes.h"

namespace md::audio {
namespace {

// Relies on FFmpeg's numbering, where the PCM codecs run from AV_CODEC_ID_FIRST_AUDIO up to the
// first ADPCM one. Anything answered false gets a run-in before seek targets.
bool is_lossless(AVCodecID id) {
  if (id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC) return true;
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;  // the PCM family
}

std::int64_t saturating_frames(double seconds, double rate) {
  double f = std::floor(seconds * rate);
  // Written as a negated test so that NaN gives 0 as well as negative values.
  if (!(f > 0.0)) return 0;
  // Converting a double beyond the int64 range is undefined. A quarter of the maximum leaves room
  // for the sums made with the result later.
  if (f >= 9.0e18) return std::numeric_limits<std::int64_t>::max() / 4;
  return static_cast<std::int64_t>(f);
}

// Two planes of float side by side, four frames at a time.
void interleave_float_stereo(const float* l, const float* r, float* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4f a, b;
    load_vector(a, l + i);
    load_vector(b, r + i);
    // Indices 0 to 3 pick from a and 4 to 7 from b, so lo becomes l0 r0 l1 r1 and hi becomes l2 r2
    // l3 r3.
    const v4f lo = __builtin_shuffle(a, b, v4i{0, 4, 1, 5});
    const v4f hi = __builtin_shuffle(a, b, v4i{2, 6, 3, 7});
    store_vector(dst + 2 * i, lo);
    store_vector(dst + 2 * i + 4, hi);
  }
  for (; i < n; ++i) {
    dst[2 * i] = l[i];
    dst[2 * i + 1] = r[i];
  }
}

// Converts blocks of eight samples at a time (straight-line code the compiler turns into
// vector instructions), the rest one by one.
template <class T, class Conv>
void convert_run(const T* __restrict src, float* __restrict dst, std::size_t total, Conv conv) {
  std::size_t i = 0;
  for (; i + 8 <= total; i += 8) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) dst[i + k] = conv(src[i + k]);
  }
  for (; i < total; ++i) dst[i] = conv(src[i]);
}

template <class T, class Conv>
void interleave_as(const AVFrame* f, int ch, float* dst, bool planar, Conv conv) {
  const int n = f->nb_samples;
  if (planar && ch == 2) {
    const T* l = reinterpret_cast<const T*>(f->extended_data[0]);
    const T* r = reinterpret_cast<const T*>(f->extended_data[1]);
    if constexpr (std::is_same_v<T, float>) {
      interleave_float_stereo(l, r, dst, static_cast<std::size_t>(n));
    } else {
      for (int i = 0; i < n; ++i) {
        dst[2 * static_cast<std::size_t>(i)] = conv(l[i]);
        dst[2 * static_cast<std::size_t>(i) + 1] = conv(r[i]);
      }
    }
  } else if (planar) {
    for (int c = 0; c < ch; ++c) {
      // extended_data is used because data holds only the first eight plane pointers, and the
      // constructor admits up to 64 channels.
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      for (int i = 0; i < n; ++i) dst[static_cast<std::size_t>(i) * ch + c] = conv(src[i]);
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f->data[0]);
    convert_run(src, dst, static_cast<std::size_t>(n) * ch, conv);
  }
}

void quiet_library_log() {
  static std::once_flag once;
  // The library's own log lines would mix with ours on standard error.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

DecoderSource::DecoderSource(std::unique_ptr<PacketSource> packets, TrackInfo info, std::optional<double> start,
                             std::optional<double> end)
    : packets_(std::move(packets)), info_(std::move(info)), packet_(ff::make_packet()), frame_(ff::make_frame()) {
  quiet_library_log();
  const AVCodecParameters* par = info_.codec.get();
  if (!par) throw OpenError("No supported audio track found");
  track_id_ = info_.stream_index;
  sample_rate_ = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 44100;
  int nb = par->ch_layout.nb_channels;
  if (nb > 0 && nb <= 64) {
    channels_ = static_cast<std::uint16_t>(nb);
  } else if (nb == 0 && par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    channels_ = 2;  // the container names no layout
  } else {
    throw OpenError("No supported audio track found");  // a layout with no channels
  }

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) throw OpenError("No supported audio track found");
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) ff::check(AVERROR(ENOMEM), "avcodec_alloc_context3");
  ff::check(avcodec_parameters_to_context(decoder_.get(), par), "avcodec_parameters_to_context");
  decoder_->pkt_timebase = info_.time_base;
  ff::check(avcodec_open2(decoder_.get(), codec, nullptr), "avcodec_open2");

  lossless_ = is_lossless(par->codec_id);
  if (info_.duration != AV_NOPTS_VALUE && info_.duration > 0) {
    total_frames_ = static_cast<std::uint64_t>(
        av_rescale_q(info_.duration, info_.time_base, AVRational{1, static_cast<int>(sample_rate_)}));
    if (info_.cap_at_duration) cap_frames_ = static_cast<std::int64_t>(*total_frames_);
  }
  // An exact count replaces the cap taken from the duration. Zero is a valid cap; a negative
  // cap_frames_ means there is none.
  if (info_.exact_frames >= 0) cap_frames_ = info_.exact_frames;
  start_time_ = start;
  end_time_ = end;
  start_frame_ = start ? saturating_frames(*start, sample_rate_) : 0;
  // Lossy codecs need a run-in before the target: at least four packets and 200 ms.
  int frame_size = par->frame_size > 0 ? par->frame_size : 1152;
  // At 44100 Hz with 1152-frame packets, 200 ms (8820 frames) wins over four packets (4608). At
  // 8000 Hz it is the other way round, 4608 against 1600.
  preroll_frames_ = lossless_ ? 0 : std::max<std::int64_t>(sample_rate_ / 5, 4LL * frame_size);
  pending_.reserve(sample_rate_);
  compute_end_limit();

  if (start) {
    std::string error;
    seek_source(*this, 0.0, error);  // a failure leaves the source at the start of the file
  }
}

DecoderSource::~DecoderSource() = default;

// Finds the smallest sample count at which position() reaches the end time, so that read can stop
// by comparing integers. Stereo at 44100 Hz from 10 s to 12.5 s gives 2.5 * 88200 = 220500. The
// computed guess may be off by rounding, and the two loops move it to the exact boundary. Without
// an end time the limit is UINT64_MAX; an end at or before the start gives 0.
void DecoderSource::compute_end_limit() {
  end_limit_ = UINT64_MAX;
  if (!end_time_) return;
  const double per_second = static_cast<double>(channels_) * sample_rate_;
  const double start = start_time_.value_or(0.0);
  auto reached = [&](std::uint64_t s) { return static_cast<double>(s) / per_second + start >= *end_time_; };
  double guess = std::ceil((*end_time_ - start) * per_second);
  std::uint64_t s = guess > 0 ? (guess >= 1.8e19 ? UINT64_MAX - 2 : static_cast<std::uint64_t>(guess)) : 0;
  while (s > 0 && reached(s - 1)) --s;
  while (s < UINT64_MAX - 1 && !reached(s)) ++s;
  end_limit_ = s;
}

std::optional<double> DecoderSource::total_duration() const {
  if (end_time_ && start_time_) {
    double d = *end_time_ - *start_time_;
    if (d > 0) return d;
    return std::nullopt;
  }
  if (end_time_) return *end_time_;
  if (total_frames_) return static_cast<double>(*total_frames_) / sample_rate_;
  return std::nullopt;
}

// Seconds on the file's time line, start time included: 88200 stereo samples at 44100 Hz after a
// start of 10 s give 11 s.
double DecoderSource::position() const {
  return static_cast<double>(samples_emitted_) / (static_cast<double>(channels_) * sample_rate_) +
         start_time_.value_or(0.0);
}

// Converts a timestamp to a frame index, with the stream's start_pts as frame 0. In a 1/1000 time
// base with start_pts 500, pts 1500 is frame 44100 at 44100 Hz. A missing timestamp means the
// audio follows on from the last buffer.
std::int64_t DecoderSource::index_of(std::int64_t pts) const {
  if (pts == AV_NOPTS_VALUE) return next_index_;
  std::int64_t origin = info_.start_pts == AV_NOPTS_VALUE ? 0 : info_.start_pts;
  return av_rescale_q(pts - origin, info_.time_base, AVRational{1, static_cast<int>(sample_rate_)});
}

void DecoderSource::finish() {
  ended_ = true;
  seek_receiver_.close();
}

// Counts failures in a row; refill sets the count back to 0 once the decoder accepts a packet.
// Past the limit only ended_ is set here: refill then answers false, and read calls finish.
void DecoderSource::decode_error(int code) {
  ++consecutive_errors_;
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  std::fprintf(stderr, "[Melodrift] Decode error (%ux): %s\n", consecutive_errors_, text);
  if (consecutive_errors_ > kMaxConsecutiveErrors) {
    std::fprintf(stderr, "[Melodrift] Too many consecutive decode errors, stopping.\n");
    ended_ = true;
  }
}

void DecoderSource::interleave(const AVFrame* f, float* dst) {
  const int ch = f->ch_layout.nb_channels;
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // Mapping to the packed format lets one case serve both layouts, with planar passed along
  // separately.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      interleave_as<std::uint8_t>(f, ch, dst, planar, [](std::uint8_t x) { return convert_unsigned(SampleKind::U8, x); });
      break;
    case AV_SAMPLE_FMT_S16:
      interleave_as<std::int16_t>(f, ch, dst, planar, [](std::int16_t x) { return convert_signed(SampleKind::S16, x); });
      break;
    case AV_SAMPLE_FMT_S32:
      interleave_as<std::int32_t>(f, ch, dst, planar, [](std::int32_t x) { return convert_signed(SampleKind::S32, x); });
      break;
    case AV_SAMPLE_FMT_FLT:
      interleave_as<float>(f, ch, dst, planar, [](float x) { return x; });
      break;
    case AV_SAMPLE_FMT_DBL:
      interleave_as<double>(f, ch, dst, planar, [](double x) { return convert_f64(x); });
      break;
    case AV_SAMPLE_FMT_S64:
      interleave_as<std::int64_t>(f, ch, dst, planar,
                                  [](std::int64_t x) { return static_cast<float>(static_cast<double>(x) * 0x1p-63); });
      break;
    default:
      // An unknown format becomes silence of the same length, so later frames keep their place.
      std::fill(dst, dst + static_cast<std::size_t>(f->nb_samples) * ch, 0.0f);
  }
}

// Keeps only frames from discard_before_ up to the cap. With discard_before_ at 1000, a buffer of
// 1152 frames starting at 600 loses its first 400 and adds 752. next_index_ moves past the whole
// buffer even when nothing is kept, since the next one is counted from there.
void DecoderSource::append_converted(const float* data, std::int64_t first_index, std::size_t frames) {
  std::int64_t end = first_index + static_cast<std::int64_t>(frames);
  next_index_ = end;
  std::int64_t keep_end = end;
  if (cap_frames_ >= 0 && keep_end >= cap_frames_) {
    keep_end = cap_frames_;
    drained_ = true;  // the rest is encoder padding
  }
  std::int64_t keep_begin = std::max(first_index, discard_before_);
  if (keep_begin >= keep_end) return;
  const float* from = data + static_cast<std::size_t>(keep_begin - first_index) * channels_;
  const float* to = data + static_cast<std::size_t>(keep_end - first_index) * channels_;
  // The buffer is reused only once it has been read out. head_index_ then names the frame of its
  // first sample, which seek_to_frame takes as the landing place.
  if (pending_head_ == pending_.size()) {
    pending_.clear();
    pending_head_ = 0;
    head_index_ = keep_begin;
  }
  pending_.insert(pending_.end(), from, to);
}

void DecoderSource::take_frame(const AVFrame* f) {
  const int ch = f->ch_layout.nb_channels;
  const int n = f->nb_samples;
  if (n <= 0 || ch <= 0) return;
  // Frames are counted from the stream's (already trimmed) first sample; only the first
  // buffer after a seek takes its place from its timestamp, since some containers' early
  // timestamps run ahead of the audio.
  std::int64_t first = next_index_;
  if (anchor_pending_ && f->best_effort_timestamp != AV_NOPTS_VALUE) first = index_of(f->best_effort_timestamp);
  anchor_pending_ = false;
  const std::size_t needed = static_cast<std::size_t>(n) * ch;
  if (interleave_buffer_.size() < needed) interleave_buffer_.assign(needed, 0.0f);
  interleave(f, interleave_buffer_.data());
  if (ch == channels_ && f->sample_rate == static_cast<int>(sample_rate_)) {
    append_converted(interleave_buffer_.data(), first, static_cast<std::size_t>(n));
    return;
  }
  // A buffer in another format than the track's: brought to the track's rate and channels.
  int in_rate = f->sample_rate > 0 ? f->sample_rate : static_cast<int>(sample_rate_);
  // The converter is kept between buffers because a resampler carries filter state, and rebuilt
  // only when the incoming rate or channel count changes.
  if (!converter_ || converter_rate_ != in_rate || converter_channels_ != ch) {
    try {
      converter_ = ff::make_float_resampler(in_rate, ch, static_cast<int>(sample_rate_), channels_);
    } catch (const ff::Error&) {
      converter_.reset();
      return;
    }
    converter_rate_ = in_rate;
    converter_channels_ = ch;
  }
  // An upper bound that includes samples held back inside the converter; the number really written
  // is got.
  int cap = swr_get_out_samples(converter_.get(), n);
  if (cap <= 0) return;
  if (convert_out_.size() < static_cast<std::size_t>(cap) * channels_)
    convert_out_.assign(static_cast<std::size_t>(cap) * channels_, 0.0f);
  auto* outp = reinterpret_cast<std::uint8_t*>(convert_out_.data());
  const auto* inp = reinterpret_cast<const std::uint8_t*>(interleave_buffer_.data());
  int got = swr_convert(converter_.get(), &outp, cap, &inp, n);
  if (got > 0) append_converted(convert_out_.data(), first, static_cast<std::size_t>(got));
}

// Runs until pending_ holds unread samples, or answers false when nothing more will come. A
// decoded frame alone does not end the loop, since append_converted may have dropped all of it.
bool DecoderSource::refill() {
  while (pending_head_ == pending_.size()) {
    if (ended_ || drained_) return false;
    // Frames are fetched before a packet is sent, so a packet goes in only after the decoder has
    // asked for input with EAGAIN.
    int r = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (r == 0) {
      take_frame(frame_.get());
      av_frame_unref(frame_.get());
      continue;
    }
    if (r == AVERROR_EOF) {
      drained_ = true;
      continue;
    }
    if (r != AVERROR(EAGAIN)) {
      decode_error(r);
      continue;
    }
    // No packets are left to send, so a decoder still asking for input would otherwise keep this
    // loop going forever.
    if (draining_) {
      drained_ = true;
      continue;
    }
    r = packets_->read_packet(packet_.get());
    if (r < 0) {
      // End of the stream, or a read error: what the decoder still holds comes out first.
      draining_ = true;
      // A null packet switches the decoder to draining, after which it returns its delayed frames
      // and then AVERROR_EOF.
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index != track_id_) {
      av_packet_unref(packet_.get());
      continue;
    }
    r = avcodec_send_packet(decoder_.get(), packet_.get());
    // The decoder keeps its own reference to what it needs, so the packet can be released whether
    // or not it was accepted.
    av_packet_unref(packet_.get());
    if (r < 0 && r != AVERROR(EAGAIN)) {
      decode_error(r);
      continue;
    }
    consecutive_errors_ = 0;
  }
  return true;
}

// Starts before the target and lets append_converted discard the run-in. With a target of 441000
// and a preroll of 8820, decoding starts at 432180. A linear_seek source starts at 0 instead and
// counts frames from there, without taking its place from a timestamp.
bool DecoderSource::seek_to_frame(std::int64_t target, std::string& error) {
  const std::int64_t from = info_.linear_seek ? 0 : std::max<std::int64_t>(0, target - preroll_frames_);
  const std::int64_t origin = info_.start_pts == AV_NOPTS_VALUE ? 0 : info_.start_pts;
  const std::int64_t ts =
      av_rescale_q(from, AVRational{1, static_cast<int>(sample_rate_)}, info_.time_base) + origin;
  // Where the audio stands now, to come back to when the target holds no audio.
  const std::int64_t here = start_frame_ + static_cast<std::int64_t>(samples_emitted_ / channels_);
  int r = packets_->seek(ts);
  // Leaves before the decoder, the buffer and the counters are touched.
  if (r < 0) {
    error = ff::error_text(r);
    return false;
  }
  // Drops frames from the old position and also ends draining, without which the decoder would
  // take no packets after the end of the stream.
  avcodec_flush_buffers(decoder_.get());
  pending_.clear();
  pending_head_ = 0;
  draining_ = drained_ = false;
  ended_ = false;
  discard_before_ = target;
  next_index_ = from;
  anchor_pending_ = !info_.linear_seek;
  head_index_ = from;
  // Decode up to the target frame, so the position is where the audio is.
  bool have = refill();
  // returning_ limits the recursion to one level: if the way back finds no audio either, it falls
  // through instead of trying again.
  if (!have && !returning_) {
    // Nothing at or after the target (it lies beyond the end): the seek is refused and
    // the source goes back to where it stood.
    returning_ = true;
    std::string ignored;
    seek_to_frame(here, ignored);
    returning_ = false;
    error = "the position lies beyond the end of the track";
    return false;
  }
  // Without audio, which happens only on the way back, the end of what was decoded stands in for
  // the landing frame.
  std::int64_t landed = have ? head_index_ : next_index_;
  if (cap_frames_ >= 0) landed = std::min(landed, cap_frames_);
  samples_emitted_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, landed - start_frame_)) * channels_;
  return true;
}

// Both seconds and landed count from the track's start, unlike position(). landed comes from the
// frame really reached and is written only on success.
bool DecoderSource::seek(double seconds, double& landed, std::string& error) {
  // A target before the track's start means its start (a segment never plays what lies
  // before it).
  if (!(seconds > 0.0)) seconds = 0.0;
  double target = seconds + start_time_.value_or(0.0);
  if (!seek_to_frame(saturating_frames(target, sample_rate_), error)) return false;
  landed = static_cast<double>(samples_emitted_ / channels_) / sample_rate_;
  return true;
}

// Returns fewer than n samples only when the audio ends, and 0 from then on unless a seek clears
// ended_. One call takes at most one seek request.
std::size_t DecoderSource::read(float* out, std::size_t n) {
  if (ended_) return 0;
  std::size_t done = 0;
  bool looked = false;
  while (done < n) {
    if (!looked && samples_emitted_ % channels_ == 0) {
      looked = true;
      // Seek requests are looked at only between frames; the newest waiting one counts.
      if (auto v = seek_receiver_.take_latest()) {
        std::string error;
        double landed_seconds;
        if (!seek(*v, landed_seconds, error)) {
          // Refused: the audio goes on where it stands, and so does the position.
        }
        // Set after a refused request as well, giving the frame, counted from the segment's start,
        // where the audio goes on.
        seek_landing_ = samples_emitted_ / channels_;
        // A fade-in of 40 ms, counted in samples: 1764 frames or 3528 stereo samples at 44100 Hz.
        fade_remaining_ = static_cast<std::uint64_t>(sample_rate_ / 25) * channels_;
      }
    }
    if (samples_emitted_ >= end_limit_) {
      finish();
      break;
    }
    if (pending_head_ == pending_.size() && !refill()) {
      finish();
      break;
    }
    std::size_t k = std::min(n - done, pending_.size() - pending_head_);
    // The end may lie inside the buffered samples, so the copy is cut there and the next pass
    // finishes.
    k = static_cast<std::size_t>(std::min<std::uint64_t>(k, end_limit_ - samples_emitted_));
    // If the last call stopped inside a frame, only the rest of that frame is copied, so the next
    // pass can look for a seek. With 7 stereo samples emitted, that is one.
    if (!looked) k = std::min<std::size_t>(k, channels_ - samples_emitted_ % channels_);
    const float* src = pending_.data() + pending_head_;
    if (fade_remaining_ > 0) {
      const float full = static_cast<float>(static_cast<std::uint64_t>(sample_rate_ / 25) * channels_);
      for (std::size_t i = 0; i < k; ++i) {
        float x = src[i];
        if (fade_remaining_ > 0) {
          // The gain is 0 when the whole fade remains, 0.5 at half and close to 1 at its last
          // sample.
          x = x * (1.0f - std::min(static_cast<float>(fade_remaining_) / full, 1.0f));
          --fade_remaining_;
        }
        out[done + i] = x;
      }
    } else {
      std::memcpy(out + done, src, k * sizeof(float));
    }
    pending_head_ += k;
    samples_emitted_ += k;
    done += k;
  }
  return done;
}

bool seek_source(DecoderSource& source, double seconds, std::string& error) {
  double landed;
  return source.seek(seconds, landed, error);
}

std::unique_ptr<DecoderSource> open_track(const std::string& path, std::optional<double> start,
                                          std::optional<double> end, const FileReading& reading) {
  // Called before the file is opened so that the library's messages from opening it are silenced
  // too; the constructor's later call then does nothing.
  quiet_library_log();
  try {
    TrackInfo info;
    auto packets = open_file_packets(path, info, reading);
    return std::make_unique<DecoderSource>(std::move(packets), std::move(info), start, end);
  } catch (const ff::Error& e) {
    throw OpenError(e.what());  // the page gets the library's text
  }
}

}  // namespace md::audio
