#pragma once
// A structural walk over the bytes of an ID3v2 tag, independent of TagLib: whether a tag
// is there, whether every frame up to the padding is well formed, and each frame's id
// and field bytes. Used to refuse rewriting a tag that could not be read whole, and to
// recover the description of comment frames whose text is empty (TagLib drops it).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace md {

struct RawId3Frame {
  std::string id;
  std::string data;     // field bytes, per-frame unsynchronisation removed
  bool opaque = false;  // compressed or encrypted: data is not the fields
};

struct RawId3Tag {
  bool present = false;  // the bytes begin with "ID3"
  bool intact = false;   // a valid header and well-formed frames up to padding or end
  int major = 0;
  std::size_t total_size = 0;  // header + tag data (+ footer)
  std::vector<RawId3Frame> frames;
};

// Size of the whole tag from its first 10 bytes, or 0 when they are no ID3v2 header.
std::size_t id3v2_tag_size(std::string_view header10);

// `bytes` is the start of the file: at least the whole tag when one is present.
RawId3Tag parse_id3v2_raw(std::string_view bytes);

// The description of a COMM frame's fields ("" when it cannot be decoded).
std::string comment_description(const RawId3Frame& frame);

}  // namespace md
