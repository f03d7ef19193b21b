// The FFmpeg entry points the program uses, resolved from the libraries when first called.
// Linking FFmpeg directly loads its libraries and the long list of codec libraries they
// need before main() runs, for a window that decodes nothing until a track is opened. The
// program links this file instead (tests and benchmarks link FFmpeg itself): every
// function below has the library's own signature, checked against its header, and calls
// the library's function, which is looked up once, on its first call.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/sha.h>
#include <libswresample/swresample.h>
}

namespace {

// The pieces are adjacent string literals that the compiler joins, so lib must itself be a
// literal. AV_STRINGIFY expands the version macro before turning it into text: a major of 60 with
// "avcodec" gives libavcodec.so.60. The major comes from the headers this program was compiled
// with, so the library that gets loaded has the struct layouts and signatures the callers were
// built for.
#define MD_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// The first argument of each MD_FORWARD line is one of these names without the Lib:: prefix. A new
// value needs a case in both open_library() and library(): without the first, the name passed to
// dlopen stays null, and without the second, lookups fall through to avutil.
enum class Lib { Util, Codec, Format, Resample };

// Gives a handle that is never null, since a failed load ends the process here. It does not
// remember what it opened; library() does that by calling it only from the initializers of its
// statics.
void* open_library(Lib lib) {
  const char* name = nullptr;
  switch (lib) {
    case Lib::Util: name = MD_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR); break;
    case Lib::Codec: name = MD_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR); break;
    case Lib::Format: name = MD_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR); break;
    case Lib::Resample: name = MD_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR); break;
  }
  // RTLD_NOW binds the library's undefined functions during the load, so a library that does not
  // fit its dependencies fails here with a message and not in the middle of a later call.
  // RTLD_LOCAL keeps its symbols out of the global lookup, which is enough because resolve() asks
  // for each function through the handle.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The program cannot decode without it, as it could not start without it before.
    std::fprintf(stderr, "[Melodrift] the audio library %s could not be loaded: %s\n", name, dlerror());
    std::fflush(stderr);
    // The forwarders have the library's own signatures, and many return void or a plain value, so
    // there is no way to hand a load failure back to their callers.
    std::abort();
  }
  return handle;
}

// Maps a library to its handle, loading it when first asked. The handles are function-local
// statics, so the language runs each initializer once and makes other threads that arrive
// meanwhile wait for it. Since util is initialized ahead of the switch, avutil is opened before
// whichever library is wanted.
void* library(Lib lib) {
  // Each handle is opened once, by whichever thread asks first; the libraries stay loaded.
  static void* util = open_library(Lib::Util);
  switch (lib) {
    case Lib::Util: return util;
    case Lib::Codec: {
      // Initialized only when control first gets here, so a run that calls nothing but avutil
      // functions does not open avcodec through this function. The same holds for the two cases
      // below.
      static void* codec = open_library(Lib::Codec);
      return codec;
    }
    case Lib::Format: {
      static void* format = open_library(Lib::Format);
      return format;
    }
    case Lib::Resample: {
      static void* resample = open_library(Lib::Resample);
      return resample;
    }
  }
  // Reached only with a value outside the enumeration; it also gives every path a return value.
  return util;
}

// Finds one function by its exported name; the result is never null. Each forwarder calls this
// from the initializer of its own static pointer: the first av_packet_alloc() asks for Lib::Codec
// and "av_packet_alloc", which may open avutil and avcodec, and later calls go straight through
// the stored pointer. That first call can therefore block on loading or on another thread's
// lookup.
void* resolve(Lib lib, const char* name) {
  void* fn = dlsym(library(lib), name);
  if (!fn) {
    // dlerror() describes the latest failed dl call on this thread and clears it when read, so no
    // other dl call may come between the lookup and this message.
    std::fprintf(stderr, "[Melodrift] the audio library has no %s: %s\n", name, dlerror());
    std::fflush(stderr);
    std::abort();
  }
  // Untyped here; MD_FORWARD casts it to the type of the header's declaration.
  return fn;
}

}  // namespace

// The pointer's type is the header's declaration of the same function.
#define MD_FORWARD(lib, ret, name, params, args)                                        \
  extern "C" ret name params {                                                          \
    static auto* const fn = reinterpret_cast<decltype(&name)>(resolve(Lib::lib, #name)); \
    return fn args;                                                                     \
  }

// libavutil
MD_FORWARD(Util, void, av_channel_layout_default, (AVChannelLayout* l, int n), (l, n))
MD_FORWARD(Util, void, av_channel_layout_uninit, (AVChannelLayout* l), (l))
MD_FORWARD(Util, AVFrame*, av_frame_alloc, (void), ())
MD_FORWARD(Util, void, av_frame_free, (AVFrame** f), (f))
MD_FORWARD(Util, void, av_frame_unref, (AVFrame* f), (f))
MD_FORWARD(Util, void, av_free, (void* p), (p))
MD_FORWARD(Util, void, av_freep, (void* p), (p))
MD_FORWARD(Util, void*, av_malloc, (size_t n), (n))
MD_FORWARD(Util, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat f), (f))
MD_FORWARD(Util, int, av_sample_fmt_is_planar, (enum AVSampleFormat f), (f))
MD_FORWARD(Util, void, av_log_set_level, (int level), (level))
MD_FORWARD(Util, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
MD_FORWARD(Util, int64_t, av_rescale_rnd, (int64_t a, int64_t b, int64_t c, enum AVRounding r), (a, b, c, r))
MD_FORWARD(Util, struct AVSHA*, av_sha_alloc, (void), ())
MD_FORWARD(Util, int, av_sha_init, (struct AVSHA * c, int bits), (c, bits))
MD_FORWARD(Util, void, av_sha_update, (struct AVSHA * c, const uint8_t* d, size_t n), (c, d, n))
MD_FORWARD(Util, void, av_sha_final, (struct AVSHA * c, uint8_t* d), (c, d))
MD_FORWARD(Util, int, av_strerror, (int e, char* buf, size_t size), (e, buf, size))

// libavcodec
MD_FORWARD(Codec, AVPacket*, av_packet_alloc, (void), ())
MD_FORWARD(Codec, void, av_packet_free, (AVPacket** p), (p))
MD_FORWARD(Codec, void, av_packet_unref, (AVPacket* p), (p))
MD_FORWARD(Codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* c), (c))
MD_FORWARD(Codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
MD_FORWARD(Codec, void, avcodec_flush_buffers, (AVCodecContext* c), (c))
MD_FORWARD(Codec, void, avcodec_free_context, (AVCodecContext** c), (c))
MD_FORWARD(Codec, int, avcodec_open2, (AVCodecContext* c, const AVCodec* codec, AVDictionary** o), (c, codec, o))
MD_FORWARD(Codec, AVCodecParameters*, avcodec_parameters_alloc, (void), ())
MD_FORWARD(Codec, int, avcodec_parameters_copy, (AVCodecParameters* d, const AVCodecParameters* s), (d, s))
MD_FORWARD(Codec, void, avcodec_parameters_free, (AVCodecParameters** p), (p))
MD_FORWARD(Codec, int, avcodec_parameters_to_context, (AVCodecContext* c, const AVCodecParameters* p), (c, p))
MD_FORWARD(Codec, int, avcodec_receive_frame, (AVCodecContext* c, AVFrame* f), (c, f))
MD_FORWARD(Codec, int, avcodec_send_packet, (AVCodecContext* c, const AVPacket* p), (c, p))

// libavformat
MD_FORWARD(Format, int, av_read_frame, (AVFormatContext* s, AVPacket* p), (s, p))
MD_FORWARD(Format, int, av_seek_frame, (AVFormatContext* s, int i, int64_t t, int f), (s, i, t, f))
MD_FORWARD(Format, AVFormatContext*, avformat_alloc_context, (void), ())
MD_FORWARD(Format, void, avformat_close_input, (AVFormatContext** s), (s))
MD_FORWARD(Format, int, avformat_find_stream_info, (AVFormatContext* s, AVDictionary** o), (s, o))
MD_FORWARD(Format, int, avformat_open_input,
           (AVFormatContext** s, const char* url, const AVInputFormat* f, AVDictionary** o), (s, url, f, o))
MD_FORWARD(Format, int, avformat_seek_file,
           (AVFormatContext* s, int i, int64_t min_ts, int64_t ts, int64_t max_ts, int f), (s, i, min_ts, ts, max_ts, f))
MD_FORWARD(Format, AVIOContext*, avio_alloc_context,
           (unsigned char* buf, int size, int write_flag, void* opaque, int (*read)(void*, uint8_t*, int),
            int (*write)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)),
           (buf, size, write_flag, opaque, read, write, seek))
MD_FORWARD(Format, void, avio_context_free, (AVIOContext** s), (s))

// libswresample
MD_FORWARD(Resample, int, swr_alloc_set_opts2,
           (struct SwrContext * *s, AVChannelLayout* out_l, enum AVSampleFormat out_f, int out_rate,
            AVChannelLayout* in_l, enum AVSampleFormat in_f, int in_rate, int log_offset, void* log_ctx),
           (s, out_l, out_f, out_rate, in_l, in_f, in_rate, log_offset, log_ctx))
MD_FORWARD(Resample, int, swr_convert, (struct SwrContext * s, uint8_t** out, int out_n, const uint8_t** in, int in_n),
           (s, out, out_n, in, in_n))
MD_FORWARD(Resample, void, swr_free, (struct SwrContext * *s), (s))
MD_FORWARD(Resample, int, swr_get_out_samples, (struct SwrContext * s, int n), (s, n))
MD_FORWARD(Resample, int, swr_init, (struct SwrContext * s), (s))
MD_FORWARD(Resample, int, swr_set_matrix, (struct SwrContext * s, const double* m, int stride), (s, m, stride))
