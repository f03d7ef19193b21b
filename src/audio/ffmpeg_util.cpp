/*
 * Creates frames, packets and float resamplers that already have an owner, and turns a failed call
 * into an Error carrying the call's name and FFmpeg's text for the code.
 */
#include "audio/ffmpeg_util.h"

#include <vector>

namespace md::audio::ff {

std::string error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (av_strerror(code, buf, sizeof buf) < 0) return "Error number " + std::to_string(code) + " occurred";
  return buf;
}

Frame make_frame() {
  Frame f(av_frame_alloc());
  if (!f) throw Error("av_frame_alloc", AVERROR(ENOMEM));
  return f;
}

Packet make_packet() {
  Packet p(av_packet_alloc());
  if (!p) throw Error("av_packet_alloc", AVERROR(ENOMEM));
  return p;
}

Resampler make_float_resampler(int in_rate, int in_channels, int out_rate, int out_channels) {
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, in_channels);
  av_channel_layout_default(&out_layout, out_channels);
  SwrContext* raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, out_rate, &in_layout, AV_SAMPLE_FMT_FLT,
                               in_rate, 0, nullptr);
  // Takes ownership before any check() can throw, so the context is freed on every error path; the
  // layouts are released before the first check for the same reason.
  Resampler swr(raw);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  check(rc, "swr_alloc_set_opts2");
  if (in_channels == 1 && out_channels >= 2) {
    // Mono plays on the left and right speakers at its own level.
    std::vector<double> matrix(static_cast<std::size_t>(out_channels), 0.0);
    // One row per output channel and one input column, hence stride 1. Stereo gets {1, 1}; further
    // channels stay at 0. The matrix must be set before swr_init.
    matrix[0] = 1.0;
    matrix[1] = 1.0;
    check(swr_set_matrix(swr.get(), matrix.data(), 1), "swr_set_matrix");
  }
  check(swr_init(swr.get()), "swr_init");
  return swr;
}

}  // namespace md::audio::ff
