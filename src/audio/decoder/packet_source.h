#pragma once
// Where a decoding source gets its packets: the container reader over a file, or a fake
// in tests. It also tells what the container knows of the selected track.
#include <cstdint>
#include <memory>
#include <string>

#include "audio/decoder/read_ahead.h"
#include "audio/ffmpeg_util.h"

namespace md::audio {

struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const noexcept { avcodec_parameters_free(&p); }
};
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct TrackInfo {
  int stream_index = 0;              // packets of other streams are skipped
  CodecParameters codec;             // the selected track's codec parameters
  AVRational time_base{1, 44100};
  std::int64_t start_pts = AV_NOPTS_VALUE;  // timestamp of the track's first sample
  std::int64_t duration = AV_NOPTS_VALUE;   // in time_base
  bool cap_at_duration = false;  // decoded audio past `duration` is encoder padding
  bool linear_seek = false;      // the container's seek cannot be trusted: seek by decoding from the start
  std::int64_t exact_frames = -1;  // the track's length in frames, when known exactly: audio past it is padding
};

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Fills pkt with the next packet of any stream. 0, or a negative FFmpeg error
  // (AVERROR_EOF at the end of the stream).
  virtual int read_packet(AVPacket* pkt) = 0;
  // Repositions at or before ts (in the track's time base) on the selected stream.
  virtual int seek(std::int64_t ts) = 0;
};

class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a track's file is read ahead for the container reader.
struct FileReading {
  std::int64_t ring = ReadAhead::kDefaultRing;
  ReadAhead::ReadAt read_at;  // empty: pread
};

// Opens the file and recognises its container from the content alone. Selects the first
// audio stream that has a decoder. Throws OpenError (the file, or no audio track) or
// ff::Error (the library refused the file).
std::unique_ptr<PacketSource> open_file_packets(const std::string& path, TrackInfo& info,
                                                const FileReading& reading = {});

}  // namespace md::audio
