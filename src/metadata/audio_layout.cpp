#include "metadata/audio_layout.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "metadata/file_io.h"
#include "metadata/id3v2_raw.h"

namespace md {
namespace {

class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw FileError(error_text(errno));
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t size() const { return size_; }
  // `n` bytes at `at`, fewer where the file ends first.
  std::string read(std::uint64_t at, std::size_t n) const {
    std::string out;
    if (at >= size_) return out;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at)));
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw FileError(error_text(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

std::uint32_t le32(std::string_view b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24);
}
std::uint64_t be(std::string_view b, std::size_t i, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v = (v << 8) | static_cast<unsigned char>(b[i + k]);
  return v;
}

// The size of an ID3v2 tag starting at `at`, 0 when none starts there.
std::uint64_t id3v2_at(const Reader& r, std::uint64_t at) { return id3v2_tag_size(r.read(at, 10)); }

// The end of the ID3v2 tags at the start of the file (zero padding between them skipped);
// more than one such tag, or one appended at the end besides, is refused.
std::uint64_t end_of_leading_id3v2(const Reader& r) {
  std::uint64_t first = id3v2_at(r, 0);
  if (first == 0) return 0;
  std::uint64_t pos = first;
  // Skip zero padding written after the tag's declared size.
  for (;;) {
    std::string chunk = r.read(pos, 4096);
    std::size_t nz = chunk.find_first_not_of('\0');
    if (nz == std::string::npos) {
      if (chunk.size() < 4096) break;
      pos += chunk.size();
      continue;
    }
    pos += nz;
    break;
  }
  if (id3v2_at(r, pos) != 0) throw FileError(kSeveralId3Tags);
  // An ID3v2.4 tag appended at the end ends in a footer "3DI", before any ID3v1 tag.
  for (std::uint64_t tail : {std::uint64_t{10}, std::uint64_t{138}}) {
    if (r.size() < first + tail) continue;
    std::string f = r.read(r.size() - tail, 10);
    if (f.size() == 10 && f.starts_with("3DI") && (tail == 10 || r.read(r.size() - 128, 3) == "TAG")) {
      std::string h = f;
      h[0] = 'I', h[1] = 'D', h[2] = '3';
      if (id3v2_tag_size(h) != 0) throw FileError(kSeveralId3Tags);
    }
  }
  return first;
}

// Whether a whole, well-formed ID3v2 tag with at least one frame starts at `at`.
bool id3v2_tag_at(const Reader& r, std::uint64_t at) {
  const std::uint64_t size = id3v2_at(r, at);
  if (size == 0 || size > r.size() - at || size > (std::uint64_t{1} << 26)) return false;
  RawId3Tag tag = parse_id3v2_raw(r.read(at, static_cast<std::size_t>(size)));
  return tag.intact && !tag.frames.empty();
}

Digest mpeg_payload(const Reader& r) {
  const std::uint64_t start = end_of_leading_id3v2(r);
  Hasher h;
  // A second tag may also stand later in the file (after the audio, or within it).
  constexpr std::size_t kPiece = 1 << 16;
  std::string tail;  // the last bytes of the previous piece, for a marker cut in two
  for (std::uint64_t pos = start; pos < r.size();) {
    const std::string piece = r.read(pos, kPiece);
    if (piece.empty()) throw FileError(error_text(EIO));
    h.add(piece);
    const std::string seen = tail + piece;
    for (std::size_t i = seen.find("ID3"); i != std::string::npos; i = seen.find("ID3", i + 1))
      if (id3v2_tag_at(r, pos - tail.size() + i)) throw FileError(start > 0 ? kSeveralId3Tags : kId3NotAtStart);
    tail = seen.substr(seen.size() - std::min<std::size_t>(2, seen.size()));
    pos += piece.size();
  }
  return h.done();
}

Digest flac_payload(const Reader& r) {
  std::uint64_t pos = id3v2_at(r, 0);
  if (r.read(pos, 4) != "fLaC") throw FileError(kAudioNotFound);
  pos += 4;
  Hasher h;
  for (bool last = false; !last;) {
    std::string head = r.read(pos, 4);
    if (head.size() < 4) throw FileError(kAudioNotFound);
    last = static_cast<unsigned char>(head[0]) & 0x80;
    const int type = static_cast<unsigned char>(head[0]) & 0x7F;
    const std::uint64_t len = be(head, 1, 3);
    if (pos + 4 + len > r.size()) throw FileError(kAudioNotFound);
    if (type == 0) h.add_range(r.fd(), pos + 4, len);  // STREAMINFO
    pos += 4 + len;
  }
  h.add_range(r.fd(), pos, r.size() - pos);
  return h.done();
}

Digest wav_payload(const Reader& r) {
  std::string riff = r.read(0, 12);
  if (riff.size() < 12 || !riff.starts_with("RIFF") || riff.substr(8, 4) != "WAVE") throw FileError(kBadChunkSizes);
  Hasher h;
  bool have_data = false;
  int id3_chunks = 0;
  std::uint64_t pos = 12;
  // Fewer than a chunk header's bytes may trail the last chunk (a missing pad byte).
  while (pos + 8 <= r.size()) {
    std::string head = r.read(pos, 8);
    for (char c : head.substr(0, 4))
      if (c < 0x20 || c > 0x7E) throw FileError(kBadChunkSizes);
    const std::string id = head.substr(0, 4);
    const std::uint64_t len = le32(head, 4);
    if (pos + 8 + len > r.size()) throw FileError(kBadChunkSizes);
    if (id == "data") {
      // A data chunk of size 0 is taken by players to run to the end of the file, so
      // anything written after it would play as sound.
      if (len == 0 || have_data) throw FileError(kBadChunkSizes);
      have_data = true;
    }
    if (id == "ID3 " || id == "id3 ") ++id3_chunks;
    if (id == "fmt " || id == "data") {
      h.add(id);
      h.add_range(r.fd(), pos + 8, len);
    }
    pos += 8 + len + (len & 1);
  }
  if (!have_data) throw FileError(kBadChunkSizes);
  if (id3_chunks > 1) throw FileError(kSeveralId3Tags);
  return h.done();
}

Digest mp4_payload(const Reader& r) {
  Hasher h;
  bool have_mdat = false;
  std::uint64_t pos = 0;
  while (pos < r.size()) {
    std::string head = r.read(pos, 16);
    if (head.size() < 8) throw FileError(kAudioNotFound);
    std::uint64_t len = be(head, 0, 4);
    std::uint64_t header = 8;
    if (len == 1) {
      if (head.size() < 16) throw FileError(kAudioNotFound);
      len = be(head, 8, 8);
      header = 16;
    } else if (len == 0) {
      len = r.size() - pos;
    }
    if (len < header || len > r.size() - pos) throw FileError(kAudioNotFound);
    if (head.substr(4, 4) == "mdat") {
      have_mdat = true;
      h.add_range(r.fd(), pos + header, len - header);
    }
    pos += len;
  }
  if (!have_mdat) throw FileError(kAudioNotFound);
  return h.done();
}

Digest ogg_payload(const Reader& r) {
  Hasher h;
  std::map<std::uint32_t, std::uint64_t> packet_of;  // per logical stream: packets ended so far
  std::optional<std::uint32_t> first_serial;
  std::uint64_t pos = 0;
  while (pos < r.size()) {
    std::string head = r.read(pos, 27);
    if (head.size() < 27 || !head.starts_with("OggS")) throw FileError(kAudioNotFound);
    const std::uint32_t serial = le32(head, 14);
    if (!first_serial) first_serial = serial;
    const int segments = static_cast<unsigned char>(head[26]);
    std::string lacing = r.read(pos + 27, static_cast<std::size_t>(segments));
    if (lacing.size() != static_cast<std::size_t>(segments)) throw FileError(kAudioNotFound);
    std::uint64_t at = pos + 27 + static_cast<std::uint64_t>(segments);
    std::uint64_t run = at;  // start of the bytes not yet added
    for (char l : lacing) {
      const std::uint64_t n = static_cast<unsigned char>(l);
      if (at + n > r.size()) throw FileError(kAudioNotFound);
      // The comment header (the second packet of the first stream) is the tag itself.
      if (serial == *first_serial && packet_of[serial] == 1) {
        h.add_range(r.fd(), run, at - run);
        run = at + n;
      }
      at += n;
      if (n < 255) ++packet_of[serial];
    }
    h.add_range(r.fd(), run, at - run);
    pos = at;
  }
  if (!first_serial) throw FileError(kAudioNotFound);
  return h.done();
}

}  // namespace

Digest audio_payload_digest(int fd, Container kind) {
  Reader r(fd);
  switch (kind) {
    case Container::Mpeg: return mpeg_payload(r);
    case Container::Flac: return flac_payload(r);
    case Container::Wav: return wav_payload(r);
    case Container::Mp4: return mp4_payload(r);
    case Container::Vorbis: return ogg_payload(r);
    case Container::None: break;
  }
  throw FileError(kAudioNotFound);
}

}  // namespace md
