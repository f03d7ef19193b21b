/*
 * Walks an ID3v2 tag held in memory and splits it into frames. parse_id3v2_raw checks the header
 * through id3v2_tag_size, steps over an extended header and then goes frame by frame; anything
 * malformed returns at once with `intact` still false, keeping the frames gathered so far.
 * comment_description works afterwards on the data of one such frame.
 */
#include "metadata/id3v2_raw.h"

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

namespace md {
namespace {

// Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
// ones. The caller ensures that four bytes stand at `i`.
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3]));
}
bool synchsafe_ok(std::string_view b, std::size_t i) {
  for (int k = 0; k < 4; ++k)
    if (static_cast<unsigned char>(b[i + k]) & 0x80) return false;
  return true;
}
// Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257.
std::uint32_t synchsafe(std::string_view b, std::size_t i) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 7) | (static_cast<unsigned char>(b[i + k]) & 0x7F);
  return v;
}
// Drops the zero stuffed in after each FF: FF 00 00 becomes FF 00.
std::string remove_unsync(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (static_cast<unsigned char>(s[i]) == 0xFF && i + 1 < s.size() && s[i + 1] == '\0') ++i;
  }
  return out;
}
bool valid_id(std::string_view id) {
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::size_t id3v2_tag_size(std::string_view h) {
  if (h.size() < 10 || h.substr(0, 3) != "ID3") return 0;
  const unsigned char major = static_cast<unsigned char>(h[3]);
  if (major < 2 || major > 4 || static_cast<unsigned char>(h[4]) == 0xFF || !synchsafe_ok(h, 6)) return 0;
  std::size_t size = 10 + synchsafe(h, 6);
  if (major == 4 && (static_cast<unsigned char>(h[5]) & 0x10)) size += 10;  // footer
  return size;
}

RawId3Tag parse_id3v2_raw(std::string_view bytes) {
  RawId3Tag tag;
  tag.present = bytes.size() >= 3 && bytes.substr(0, 3) == "ID3";
  if (!tag.present) return tag;
  const std::size_t total = id3v2_tag_size(bytes);
  // `present` is already true here, so the caller can tell an unusable or cut-off tag from a file
  // without one.
  if (total == 0 || total > bytes.size()) return tag;
  tag.major = static_cast<unsigned char>(bytes[3]);
  tag.total_size = total;
  const unsigned char flags = static_cast<unsigned char>(bytes[5]);
  std::string body(bytes.substr(10, synchsafe(bytes, 6)));
  // Up to v2.3 the scheme covers the whole tag, so it is undone before any frame size is read. In
  // v2.4 frame sizes count the stored bytes, so each frame is undone by itself below.
  if ((flags & 0x80) && tag.major < 4) body = remove_unsync(body);
  if (tag.major == 2 && (flags & 0x40)) return tag;  // compressed v2.2 tag: no known form

  std::size_t pos = 0;
  if (tag.major >= 3 && (flags & 0x40)) {
    if (body.size() < 4) return tag;
    // The v2.3 size leaves out its own four bytes, the v2.4 one includes them. A v2.4 size that is
    // not synchsafe becomes 0 and fails the next check.
    std::size_t ext = tag.major == 3 ? be32(body, 0) + 4 : (synchsafe_ok(body, 0) ? synchsafe(body, 0) : 0);
    if (ext < 4 || ext > body.size()) return tag;
    pos = ext;
  }
  const std::size_t id_len = tag.major == 2 ? 3 : 4;
  const std::size_t head = tag.major == 2 ? 6 : 10;
  while (pos + head <= body.size()) {
    if (body[pos] == '\0') break;  // padding
    std::string_view id(body.data() + pos, id_len);
    if (!valid_id(id)) return tag;
    // The loop condition has shown that the frame header fits, so this cannot wrap, and comparing
    // with `left` avoids adding an unchecked size to `pos`.
    const std::size_t left = body.size() - pos - head;
    std::size_t size;
    if (tag.major == 2) {
      size = (static_cast<std::size_t>(static_cast<unsigned char>(body[pos + 3])) << 16) |
             (static_cast<std::size_t>(static_cast<unsigned char>(body[pos + 4])) << 8) |
             static_cast<unsigned char>(body[pos + 5]);
    } else if (tag.major == 3) {
      size = be32(body, pos + 4);
    } else {
      // Some writers put plain sizes into v2.4 frames; accept either form that fits.
      size = synchsafe_ok(body, pos + 4) ? synchsafe(body, pos + 4) : SIZE_MAX;
      // The size bytes 00 00 00 C8 are not synchsafe, so SIZE_MAX leads here and they are read as
      // 200.
      if (size > left) size = be32(body, pos + 4);
    }
    if (size > left) return tag;
    RawId3Frame f;
    f.id = std::string(id);
    std::string_view data(body.data() + pos + head, size);
    if (tag.major >= 3) {
      // These flags tell which extra fields stand before the frame's data; only their total length
      // matters. The bits differ by version: grouping is 0x20 in v2.3 but 0x40 in v2.4.
      const unsigned char f2 = static_cast<unsigned char>(body[pos + 9]);
      std::size_t skip = 0;
      if (tag.major == 3) {
        if (f2 & 0x80) skip += 4, f.opaque = true;
        if (f2 & 0x40) skip += 1, f.opaque = true;
        if (f2 & 0x20) skip += 1;
      } else {
        if (f2 & 0x40) skip += 1;
        if (f2 & 0x08) f.opaque = true;
        if (f2 & 0x04) skip += 1, f.opaque = true;
        if (f2 & 0x01) skip += 4;
      }
      if (skip > data.size()) return tag;
      data.remove_prefix(skip);
      f.data = (tag.major == 4 && (f2 & 0x02)) || ((flags & 0x80) && tag.major == 4) ? remove_unsync(data)
                                                                                   : std::string(data);
    } else {
      f.data = std::string(data);
    }
    tag.frames.push_back(std::move(f));
    // Advances by the stored size, since f.data may have become shorter.
    pos += head + size;
  }
  tag.intact = true;
  return tag;
}

std::string comment_description(const RawId3Frame& frame) {
  const std::string& d = frame.data;
  // One byte of encoding and three of language come before the description.
  if (frame.opaque || d.size() < 4) return {};
  const unsigned char enc = static_cast<unsigned char>(d[0]);
  std::size_t start = 4, end = std::string::npos;
  if (enc == 1 || enc == 2) {
    // Steps by whole UTF-16 units: in 41 00 00 00 a bytewise search would find the terminator one
    // byte early and cut the letter in half.
    for (std::size_t i = start; i + 1 < d.size(); i += 2)
      if (d[i] == '\0' && d[i + 1] == '\0') {
        end = i;
        break;
      }
  } else {
    end = d.find('\0', start);
  }
  if (end == std::string::npos) end = d.size();
  static const TagLib::String::Type kTypes[] = {TagLib::String::Latin1, TagLib::String::UTF16,
                                                 TagLib::String::UTF16BE, TagLib::String::UTF8};
  if (enc > 3) return {};
  TagLib::ByteVector bv(d.data() + start, static_cast<unsigned>(end - start));
  return TagLib::String(bv, kTypes[enc]).to8Bit(true);
}

}  // namespace md
