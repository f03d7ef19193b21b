/*
 * Maps frame numbers of an MPEG audio stream to byte offsets, so that a seek can land on a known
 * frame. Opening skips leading ID3 tags, finds the first audio frame and starts a background
 * thread that walks from header to header, keeping the offset of one frame in kStride. Lookups may
 * come while the walk runs: they wait until it has counted past the wanted frame, then read the
 * offset array, whose filled part is published through atomics. Opens of the same unchanged file
 * can share one index.
 */
#include "audio/decoder/mpeg_audio_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace md::audio {
namespace {

// Kilobits per second by [MPEG-1?][layer 1..3][index].
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

struct Frame {
  int length = 0;  // bytes, header included
  int samples = 0;
  int rate = 0;
  int side_info = 0;  // bytes of layer III side information after the header
};

// The frame a header starts; length 0 when it is no header (or a free-format one).
Frame parse_header(std::uint32_t h) {
  Frame f;
  if ((h & 0xFFE00000u) != 0xFFE00000u) return f;
  const int version = (h >> 19) & 3, layer_bits = (h >> 17) & 3, bitrate = (h >> 12) & 15, rate = (h >> 10) & 3;
  // Reserved and free-format values end here, which keeps the table lookups below in range and the
  // rate divisor nonzero.
  if (version == 1 || layer_bits == 0 || bitrate == 0 || bitrate == 15 || rate == 3) return f;
  const int layer = 4 - layer_bits;
  const bool mpeg1 = version == 3;
  const int padding = (h >> 9) & 1;
  const bool mono = ((h >> 6) & 3) == 3;
  f.rate = kRates[version][rate];
  const long bps = kBitrates[mpeg1][layer - 1][bitrate] * 1000L;
  if (layer == 1) {
    f.length = static_cast<int>((12 * bps / f.rate + padding) * 4);
    f.samples = 384;
  } else if (layer == 2 || mpeg1) {
    // 128 kbit/s at 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with padding.
    f.length = static_cast<int>(144 * bps / f.rate + padding);
    f.samples = 1152;
  } else {
    f.length = static_cast<int>(72 * bps / f.rate + padding);
    f.samples = 576;
  }
  if (layer == 3) f.side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return f;
}

// What every frame of one stream shares: sync, version, layer, sample rate.
constexpr std::uint32_t kFixedMask = 0xFFFE0C00u;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads until n bytes or the end of the file: true with got < n means the end was reached, false
// means an error. pread leaves the file offset alone, which descriptors made by duplication share.
bool read_at(int fd, std::int64_t off, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, off + static_cast<std::int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The frame count of a Xing/Info header at `tag`, less the encoder delay and padding of
// the LAME tag after it: what the stream decodes to with both trimmed.
std::optional<std::int64_t> lame_trimmed_samples(const std::vector<std::uint8_t>& buf, std::size_t tag,
                                                 std::size_t got, int samples_per_frame) {
  // The caller has checked that the eight bytes of tag and flags are in the buffer; everything
  // after them is checked here.
  const std::uint32_t flags = be32(&buf[tag + 4]);
  if (!(flags & 1)) return std::nullopt;
  std::size_t at = tag + 8;
  if (at + 4 > got) return std::nullopt;
  const std::int64_t frames = be32(&buf[at]);
  at += 4;
  if (flags & 2) at += 4;    // byte count
  if (flags & 4) at += 100;  // table of contents
  if (flags & 8) at += 4;    // quality
  // Encoder version (9 bytes), then 12 bytes of levels and flags, then the delays.
  if (at + 24 > got) return std::nullopt;
  const char* v = reinterpret_cast<const char*>(&buf[at]);
  if (std::memcmp(v, "LAME", 4) != 0 && std::memcmp(v, "Lavf", 4) != 0 && std::memcmp(v, "Lavc", 4) != 0)
    return std::nullopt;
  // Two 12-bit counts share three bytes: 24 03 E8 (hex) is a delay of 576 and a padding of 1000,
  // so 100 frames of 1152 samples leave 113624.
  const std::uint32_t delays = (std::uint32_t{buf[at + 21]} << 16) | (buf[at + 22] << 8) | buf[at + 23];
  const std::int64_t total = frames * samples_per_frame - (delays >> 12) - (delays & 4095);
  if (frames == 0 || total <= 0) return std::nullopt;
  return total;
}

}  // namespace

std::unique_ptr<MpegAudioIndex> MpegAudioIndex::start(int fd, std::int64_t size) {
  // Past the ID3v2 tags at the start.
  std::int64_t off = 0;
  std::uint8_t head[10];
  std::size_t got = 0;
  for (;;) {
    if (!read_at(fd, off, head, sizeof head, got) || got < sizeof head) return nullptr;
    if (std::memcmp(head, "ID3", 3) != 0) break;
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80) return nullptr;
    // Tag sizes hold seven bits per byte: 0, 0, 2, 1 means 2 * 128 + 1 = 257. The 10-byte header,
    // and a footer if flagged, come on top.
    const std::int64_t body = (std::int64_t{head[6]} << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
    off += 10 + body + ((head[5] & 0x10) ? 10 : 0);
  }
  // The first frame: a header followed by two more of the same stream.
  std::vector<std::uint8_t> buf(64 * 1024 + 8192);
  // Candidates are tried in the first 64 KiB only; the extra 8192 bytes let one near the end of
  // that window still be checked against the two headers after it.
  if (!read_at(fd, off, buf.data(), buf.size(), got)) return nullptr;
  for (std::size_t i = 0; i + 4 <= std::min<std::size_t>(got, 64 * 1024); ++i) {
    const std::uint32_t h = be32(&buf[i]);
    Frame f = parse_header(h);
    if (f.length == 0) continue;
    std::size_t next = i + static_cast<std::size_t>(f.length);
    bool chain = true;
    for (int k = 0; k < 2 && chain; ++k) {
      if (next + 4 > got) {
        chain = off + static_cast<std::int64_t>(next) >= size;  // a stream of fewer frames
        break;
      }
      const std::uint32_t n = be32(&buf[next]);
      Frame g = parse_header(n);
      // Bitrate, padding and channel mode may change from frame to frame, so only the fixed bits
      // are compared.
      chain = g.length != 0 && (n & kFixedMask) == (h & kFixedMask);
      next += static_cast<std::size_t>(g.length);
    }
    if (!chain) continue;
    std::int64_t first = off + static_cast<std::int64_t>(i);
    std::optional<std::int64_t> trimmed;
    // An info frame (Xing, Info or VBRI) carries no audio: the stream starts after it.
    const std::size_t tag = i + 4 + static_cast<std::size_t>(f.side_info);
    if (f.side_info > 0 && tag + 8 <= got &&
        (std::memcmp(&buf[tag], "Xing", 4) == 0 || std::memcmp(&buf[tag], "Info", 4) == 0)) {
      first += f.length;
      trimmed = lame_trimmed_samples(buf, tag, got, f.samples);
    } else if (i + 36 + 4 <= got && std::memcmp(&buf[i + 36], "VBRI", 4) == 0) {
      first += f.length;
    }
    // The index keeps its own descriptor because it can outlive the caller's; the destructor
    // closes it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    return std::unique_ptr<MpegAudioIndex>(new MpegAudioIndex(own, size, first, h & kFixedMask, trimmed));
  }
  return nullptr;
}

MpegAudioIndex::MpegAudioIndex(int fd, std::int64_t size, std::int64_t first, std::uint32_t header,
                               std::optional<std::int64_t> trimmed)
    : fd_(fd), size_(size), first_(first), fixed_(header), trimmed_samples_(trimmed) {
  // The fixed bits have a bitrate index of 0, which parse_header rejects, so index 1 is put in.
  Frame f = parse_header(header | (1u << 12));  // the lowest bitrate: the shortest frames
  samples_per_frame_ = f.samples;
  sample_rate_ = f.rate;
  // Shortest possible frames give the largest possible count. The array is never regrown, so
  // lookups can read it while the thread fills it.
  capacity_ = std::max<std::int64_t>(1, (size - first) / std::max(1, f.length - 1) / kStride + 2);
  positions_.reset(new std::int64_t[static_cast<std::size_t>(capacity_)]);
  thread_ = std::thread([this] { run(); });
}

MpegAudioIndex::~MpegAudioIndex() {
  stop_.store(true, std::memory_order_release);
  // The thread checks the stop flag between chunks; it must be gone before the descriptor it reads
  // from is closed.
  thread_.join();
  ::close(fd_);
}

std::shared_ptr<MpegAudioIndex> MpegAudioIndex::start_or_reuse(int fd, std::int64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return start(fd, size);
  struct Key {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t ctime_ns;
    bool operator==(const Key&) const = default;
  };
  // The change time is part of the key, so a file rewritten in place at the same size gets a new
  // index.
  const Key key{st.st_dev, st.st_ino, st.st_size, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
  // The last few files' indexes (the playing track, the next one, one more).
  static std::mutex mu;
  static std::vector<std::pair<Key, std::shared_ptr<MpegAudioIndex>>> recent;
  {
    std::lock_guard l(mu);
    for (auto& [k, index] : recent)
      if (k == key) return index;
  }
  // Built without the lock, since start() reads the file; two opens at once may each build an
  // index.
  std::shared_ptr<MpegAudioIndex> made = start(fd, size);
  if (!made) return made;
  std::lock_guard l(mu);
  recent.insert(recent.begin(), {key, made});
  // This drops only the list's reference; a track still holding the index keeps it alive.
  if (recent.size() > 3) recent.pop_back();
  return made;
}

void MpegAudioIndex::run() {
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> buf(kChunk);
  std::int64_t pos = first_, frame = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    std::size_t got = 0;
    if (!read_at(fd_, pos, buf.data(), kChunk, got) || got < 4) break;
    std::size_t i = 0;
    bool ended = false;
    while (i + 4 <= got) {
      const std::uint32_t h = be32(&buf[i]);
      Frame f = parse_header(h);
      if (f.length == 0 || (h & kFixedMask) != fixed_) {
        ended = true;  // a tag at the end, or damage: frames past it are not counted
        break;
      }
      if (frame % kStride == 0) {
        const std::int64_t k = frame / kStride;
        if (k >= capacity_) {
          ended = true;
          break;
        }
        positions_[static_cast<std::size_t>(k)] = pos + static_cast<std::int64_t>(i);
        // Published after the offset is written, so a lookup that sees the new count also sees the
        // entry.
        kept_.store(k + 1, std::memory_order_release);
      }
      ++frame;
      i += static_cast<std::size_t>(f.length);
    }
    // The last frame may run past the chunk; i then points beyond it, and the next read begins
    // exactly at the following header.
    pos += static_cast<std::int64_t>(i);
    counted_.store(frame, std::memory_order_release);
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_all();
    if (ended || pos + 4 > size_) break;
  }
  // Set on every way out of the loop, read errors included, or a lookup waiting for a later frame
  // would never wake.
  finished_.store(true, std::memory_order_release);
  progress_.fetch_add(1, std::memory_order_release);
  progress_.notify_all();
}

std::optional<MpegAudioIndex::Entry> MpegAudioIndex::at_or_before(std::int64_t frame) {
  if (frame < 0) frame = 0;
  for (;;) {
    // Read before the other counters: if the thread advances after this, the value differs from
    // seen and the wait below returns at once instead of missing the wake-up.
    const std::uint32_t seen = progress_.load(std::memory_order_acquire);
    const bool done = finished_.load(std::memory_order_acquire);
    const std::int64_t kept = kept_.load(std::memory_order_acquire);
    if (done || counted_.load(std::memory_order_acquire) > frame) {
      if (kept == 0) return std::nullopt;
      // Rounds down to a kept frame; with a stride of 32, frame 100 would give entry 3, frame 96.
      // A frame past the end gets the last entry.
      const std::int64_t k = std::min(frame / kStride, kept - 1);
      return Entry{k * kStride, positions_[static_cast<std::size_t>(k)]};
    }
    progress_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace md::audio
