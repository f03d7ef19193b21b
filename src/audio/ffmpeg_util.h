#pragma once
// One owner per FFmpeg handle, and the one helper that turns an FFmpeg error code into an
// exception naming the call that failed.
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace md::audio::ff {

// The library's text for an error code.
std::string error_text(int code);

class Error : public std::runtime_error {
 public:
  Error(const char* call, int code) : std::runtime_error(error_text(code)), call_(call), code_(code) {}
  const char* call() const { return call_; }
  int code() const { return code_; }

 private:
  const char* call_;
  int code_;
};

// Throws Error(call, code) when code < 0; answers code otherwise.
inline int check(int code, const char* call) {
  if (code < 0) throw Error(call, code);
  return code;
}

struct FormatContextDeleter {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};
struct IoContextDeleter {
  void operator()(AVIOContext* io) const noexcept {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

using FormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Resampler = std::unique_ptr<SwrContext, SwrDeleter>;
using IoContext = std::unique_ptr<AVIOContext, IoContextDeleter>;

Frame make_frame();
Packet make_packet();

// A resampler from (in_rate, in_channels) to (out_rate, out_channels), interleaved float
// both sides. A mono input goes to the first two output channels at full level.
Resampler make_float_resampler(int in_rate, int in_channels, int out_rate, int out_channels);

}  // namespace md::audio::ff
