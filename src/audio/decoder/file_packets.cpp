// The container reader over a local file: a custom I/O context with a 65,536-byte buffer and
// no file name or format hint, so the container is recognised from its content alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "audio/decoder/packet_source.h"

namespace md::audio {
namespace {

constexpr int kIoBufferSize = 65536;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int read_cb(void* opaque, std::uint8_t* buf, int size) {
  int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

class FilePackets : public PacketSource {
 public:
  explicit FilePackets(int fd) : fd_(fd) {}
  ~FilePackets() override {
    fmt_.reset();  // the reader goes before the I/O context it reads through
    io_.reset();
  }

  int read_packet(AVPacket* pkt) override { return av_read_frame(fmt_.get(), pkt); }
  int seek(std::int64_t ts) override { return avformat_seek_file(fmt_.get(), stream_, INT64_MIN, ts, ts, 0); }

  FileDescriptor fd_;
  int fd_value_ = fd_.get();  // what the I/O callbacks read through
  ff::IoContext io_;
  ff::FormatContext fmt_;
  int stream_ = -1;
};

bool is_adpcm(AVCodecID id) { return id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB; }

}  // namespace

std::unique_ptr<PacketSource> open_file_packets(const std::string& path, TrackInfo& info) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OpenError(std::strerror(errno));
  auto packets = std::make_unique<FilePackets>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OpenError(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw OpenError(std::strerror(EISDIR));

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) ff::check(AVERROR(ENOMEM), "av_malloc");
  packets->io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, &packets->fd_value_, &read_cb, nullptr, &seek_cb));
  if (!packets->io_) {
    av_free(buffer);
    ff::check(AVERROR(ENOMEM), "avio_alloc_context");
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) ff::check(AVERROR(ENOMEM), "avformat_alloc_context");
  raw->pb = packets->io_.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  ff::check(avformat_open_input(&raw, "", nullptr, nullptr), "avformat_open_input");  // frees raw on failure
  packets->fmt_.reset(raw);
  AVFormatContext* fmt = raw;
  ff::check(avformat_find_stream_info(fmt, nullptr), "avformat_find_stream_info");

  int selected = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;  // cover pictures are video streams
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (avcodec_find_decoder(s->codecpar->codec_id) == nullptr) continue;
    selected = static_cast<int>(i);
    break;
  }
  if (selected < 0) throw OpenError("No supported audio track found");
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != selected) fmt->streams[i]->discard = AVDISCARD_ALL;

  const AVStream* s = fmt->streams[selected];
  info.stream_index = selected;
  info.codec.reset(avcodec_parameters_alloc());
  if (!info.codec) ff::check(AVERROR(ENOMEM), "avcodec_parameters_alloc");
  ff::check(avcodec_parameters_copy(info.codec.get(), s->codecpar), "avcodec_parameters_copy");
  info.time_base = s->time_base;
  info.start_pts = s->start_time;
  info.duration = s->duration;
  // MP4 (its edit list) and Ogg (its last granule position) say exactly where the audio
  // ends; the codec's last frame runs on into encoder padding.
  const char* name = fmt->iformat ? fmt->iformat->name : "";
  info.cap_at_duration = (std::strstr(name, "mp4") != nullptr || std::strcmp(name, "ogg") == 0) &&
                         s->duration != AV_NOPTS_VALUE && s->duration > 0;
  info.linear_seek = is_adpcm(s->codecpar->codec_id);

  packets->stream_ = selected;
  return packets;
}

}  // namespace md::audio
