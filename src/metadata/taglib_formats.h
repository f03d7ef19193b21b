#pragma once
// Our own table of container formats by lower-cased extension, and the TagLib handles
// that read or write them. Internal to the track-file library.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <taglib/tfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>
#include <taglib/tbytevector.h>

namespace TagLib::ID3v2 {
class Tag;
}
namespace TagLib::Ogg {
class XiphComment;
}
namespace TagLib::MP4 {
class Tag;
}

namespace md {

// mp3 and aac: MPEG::File (ID3v2 primary); flac: FLAC::File (Vorbis comments); wav:
// RIFF::WAV::File (ID3v2); m4a: MP4::File (item list); ogg: Ogg::Vorbis::File (Vorbis
// comments). Any other extension ("alac" included) has no container format.
enum class Container { None, Mpeg, Flac, Wav, Mp4, Vorbis };
Container container_for_extension(std::string_view lower_ext);
const char* container_name(Container c);

struct TagFile {
  Container kind = Container::None;
  std::unique_ptr<TagLib::IOStream> stream;  // destroyed after `file`
  std::unique_ptr<TagLib::File> file;

  bool valid() const;
  // The container's primary tag when the file has one (create: insert an empty one).
  TagLib::ID3v2::Tag* id3v2(bool create = false);
  TagLib::Ogg::XiphComment* xiph(bool create = false);
  TagLib::MP4::Tag* mp4(bool create = false);
  bool has_primary_tag();
};

// Opens a regular file read-only (nothing else is opened); an empty handle when the
// extension has no format or the file cannot be opened. `known_regular` says the caller
// has just seen a regular file there, which spares the checks on the open file.
TagFile open_tag_file_readonly(std::string_view path, Container kind, bool read_properties,
                               bool known_regular = false);
// Opens a file for reading and writing by name.
TagFile open_tag_file_for_writing(const std::string& fs_name, Container kind);

// TagLib reads a comment frame whose text is empty without its description (and would
// write it back so). Takes such descriptions from the frame bytes at the stream's start.
void restore_empty_comment_descriptions(TagLib::ID3v2::Tag& tag, TagLib::IOStream& stream);

inline std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }
inline TagLib::String tl_string(std::string_view s) {
  return TagLib::String(std::string(s), TagLib::String::UTF8);
}

}  // namespace md
