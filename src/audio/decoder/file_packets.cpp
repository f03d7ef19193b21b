// The container reader over a local file: a custom I/O context with a 65,536-byte buffer and
// no file name or format hint, so the container is recognised from its content alone. The
// file is read by a read-ahead thread; the I/O context reads from its ring.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "audio/decoder/packet_source.h"
#include "audio/decoder/mpeg_audio_index.h"
#include "audio/decoder/read_ahead.h"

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

// The I/O callbacks read through the read-ahead ring, never from the disk.
int read_cb(void* opaque, std::uint8_t* buf, int size) {
  int n = static_cast<ReadAhead*>(opaque)->read(buf, size);
  if (n == 0) return AVERROR_EOF;
  return n < 0 ? AVERROR(-n) : n;
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<ReadAhead*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return in->size();
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += in->position();
      break;
    case SEEK_END:
      offset += in->size();
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  return in->seek(offset);
}

class FilePackets : public PacketSource {
 public:
  FilePackets(int fd, std::int64_t size, const FileReading& reading)
      : fd_(fd), in_(fd_.get(), size, reading.ring, reading.read_at) {}
  ~FilePackets() override {
    fmt_.reset();  // the reader goes before the I/O context it reads through
    io_.reset();
  }

  int read_packet(AVPacket* pkt) override {
    int r = av_read_frame(fmt_.get(), pkt);
    if (r >= 0 && numbering_ && pkt->stream_index == stream_) {
      // After a seek by frame position the reader knows no timestamps: each packet is
      // one frame, numbered on from the frame the seek went to.
      const AVRational rate{1, index_->sample_rate()};
      pkt->pts = pkt->dts = av_rescale_q(next_frame_ * index_->samples_per_frame(), rate, time_base_);
      pkt->duration = av_rescale_q(index_->samples_per_frame(), rate, time_base_);
      ++next_frame_;
    }
    return r;
  }

  int seek(std::int64_t ts) override {
    numbering_ = false;
    if (index_) {
      // Every seek goes by the index once there is one: the reader's own seek would trust
      // timestamps a seek by position leaves unknown.
      const AVRational rate{1, index_->sample_rate()};
      const std::int64_t sample = std::max<std::int64_t>(0, av_rescale_q(ts, time_base_, rate));
      if (auto e = index_->at_or_before(sample / index_->samples_per_frame())) {
        int r = av_seek_frame(fmt_.get(), stream_, e->pos, AVSEEK_FLAG_BYTE);
        if (r >= 0) {
          numbering_ = true;
          next_frame_ = e->frame;
        }
        return r;
      }
    }
    // Containers with an index of their own (MP4, FLAC seek tables, Ogg pages, WAV) seek
    // through it.
    return avformat_seek_file(fmt_.get(), stream_, INT64_MIN, ts, ts, 0);
  }

  FileDescriptor fd_;
  ReadAhead in_;  // what the I/O callbacks read through; its thread ends before fd_ closes
  std::shared_ptr<MpegAudioIndex> index_;  // MPEG audio only; shared with later opens of the file
  ff::IoContext io_;
  ff::FormatContext fmt_;
  int stream_ = -1;
  AVRational time_base_{1, 1};
  bool numbering_ = false;
  std::int64_t next_frame_ = 0;
};

bool is_adpcm(AVCodecID id) { return id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB; }

}  // namespace

std::unique_ptr<PacketSource> open_file_packets(const std::string& path, TrackInfo& info,
                                                const FileReading& reading) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OpenError(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw OpenError(std::strerror(e));
  }
  auto packets = std::make_unique<FilePackets>(fd, static_cast<std::int64_t>(st.st_size), reading);

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) ff::check(AVERROR(ENOMEM), "av_malloc");
  packets->io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, &packets->in_, &read_cb, nullptr, &seek_cb));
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
  packets->time_base_ = s->time_base;
  const AVCodecID id = s->codecpar->codec_id;
  if (std::strcmp(name, "mp3") == 0 && (id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1)) {
    packets->index_ = MpegAudioIndex::start_or_reuse(packets->fd_.get(), static_cast<std::int64_t>(st.st_size));
    if (packets->index_ && packets->index_->sample_rate() != s->codecpar->sample_rate) packets->index_.reset();
    // The encoder padding at the end is trimmed by timestamp, which packets read after a
    // seek by position lack: the track's length caps the audio instead.
    if (packets->index_ && packets->index_->trimmed_samples() && info.start_pts != AV_NOPTS_VALUE)
      info.exact_frames = *packets->index_->trimmed_samples();
  }
  return packets;
}

}  // namespace md::audio
