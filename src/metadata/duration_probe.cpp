#include "metadata/duration_probe.h"

#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "metadata/paths.h"

namespace md {
namespace {
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
}  // namespace

std::optional<double> probe_duration_seconds(std::string_view path) {
  // The library's own log would reach standard error at every odd file.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
  // The "file:" prefix keeps a name such as "concat:..." from choosing another protocol.
  const std::string url = "file:" + path_text(fs_path(path));
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  Input ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return std::nullopt;
  if (ctx->duration == AV_NOPTS_VALUE || ctx->duration < 0) return std::nullopt;
  return static_cast<double>(ctx->duration) / AV_TIME_BASE;
}

}  // namespace md
