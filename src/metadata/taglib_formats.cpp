/*
 * Picks a container format from a lower-cased extension and opens the matching TagLib file class
 * over a stream that the returned TagFile owns. Both open functions hand back an empty TagFile
 * when the kind is None or the stream does not open, so valid() has to come before direct use of
 * `file`. The tag accessors call valid() themselves and then downcast `file` by `kind`, so those
 * two fields must stay in step. restore_empty_comment_descriptions works beside that path, on a
 * tag and the stream whose first bytes hold its frames.
 */
#include "metadata/taglib_formats.h"

#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>

#include "metadata/file_io.h"
#include "metadata/id3v2_raw.h"
#include "metadata/paths.h"

namespace md {

Container container_for_extension(std::string_view e) {
  if (e == "mp3" || e == "aac") return Container::Mpeg;
  if (e == "flac") return Container::Flac;
  if (e == "wav") return Container::Wav;
  if (e == "m4a") return Container::Mp4;
  if (e == "ogg") return Container::Vorbis;
  return Container::None;
}

const char* container_name(Container c) {
  switch (c) {
    case Container::Mpeg: return "MPEG";
    case Container::Flac: return "FLAC";
    case Container::Wav: return "WAVE";
    case Container::Mp4: return "MP4";
    case Container::Vorbis: return "Ogg Vorbis";
    default: return "unknown";
  }
}

namespace {
// The TagLib object only borrows `s`; the caller keeps the stream alive for as long as the file
// exists. `props` decides whether the audio properties are parsed during construction.
std::unique_ptr<TagLib::File> make_file(TagLib::IOStream* s, Container kind, bool props) {
  using namespace TagLib;
  switch (kind) {
    case Container::Mpeg:
      return std::make_unique<MPEG::File>(s, ID3v2::FrameFactory::instance(), props);
    case Container::Flac:
      return std::make_unique<FLAC::File>(s, ID3v2::FrameFactory::instance(), props);
    case Container::Wav:
      return std::make_unique<RIFF::WAV::File>(s, props);
    case Container::Mp4:
      return std::make_unique<MP4::File>(s, props);
    case Container::Vorbis:
      return std::make_unique<Ogg::Vorbis::File>(s, props);
    default:
      return nullptr;
  }
}
}  // namespace

TagFile open_tag_file_readonly(std::string_view path, Container kind, bool read_properties, bool known_regular) {
  TagFile f;
  if (kind == Container::None) return f;
  if (known_regular) {
    auto stream = std::make_unique<TagLib::FileStream>(path_text(fs_path(path)).c_str(), true);
    if (!stream->isOpen()) return f;
    f.kind = kind;
    // The stream moves into `f` before the file is built, because the file keeps a raw pointer to
    // it. Returning `f` moves the owning pointer, not the stream object, so that raw pointer stays
    // good.
    f.stream = std::move(stream);
    f.file = make_file(f.stream.get(), kind, read_properties);
    return f;
  }
  int fd = open_regular_readonly(path);
  if (fd < 0) return f;
  auto stream = std::make_unique<TagLib::FileStream>(fd, true);
  // A stream that failed to open has not taken over the descriptor, so it is closed here. Once
  // open, the stream closes it when destroyed.
  if (!stream->isOpen()) {
    ::close(fd);
    return f;
  }
  f.kind = kind;
  f.stream = std::move(stream);
  f.file = make_file(f.stream.get(), kind, read_properties);
  return f;
}

TagFile open_tag_file_for_writing(const std::string& fs_name, Container kind) {
  TagFile f;
  if (kind == Container::None) return f;
  auto stream = std::make_unique<TagLib::FileStream>(fs_name.c_str(), false);
  // TagLib falls back to read-only mode when it cannot open a file for writing, so isOpen() alone
  // would let an unwritable file through.
  if (!stream->isOpen() || stream->readOnly()) return f;
  f.kind = kind;
  f.stream = std::move(stream);
  f.file = make_file(f.stream.get(), kind, true);
  return f;
}

// Works in two walks: the first collects the comment frames TagLib parsed, the second parses the
// same tag from raw bytes. Descriptions are then copied across by index. The stream's read
// position is put back before any frame changes.
void restore_empty_comment_descriptions(TagLib::ID3v2::Tag& tag, TagLib::IOStream& stream) {
  std::vector<TagLib::ID3v2::CommentsFrame*> comments;
  bool any_empty = false;
  for (auto* f : tag.frameList()) {
    if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(f)) {
      comments.push_back(c);
      // Only a comment with both description and text empty can have lost its description, so one
      // such frame is what makes the second walk worthwhile.
      any_empty = any_empty || (c->description().isEmpty() && c->text().isEmpty());
    }
  }
  if (!any_empty) return;
  const long saved = stream.tell();
  stream.seek(0);
  // Ten bytes are the length of an ID3v2 header, enough to work out the tag's full size. A size of
  // 0 leaves `raw` empty, and the count check below then returns without changing a frame.
  TagLib::ByteVector head = stream.readBlock(10);
  const std::size_t size = id3v2_tag_size(std::string_view(head.data(), head.size()));
  RawId3Tag raw;
  if (size > 0) {
    stream.seek(0);
    TagLib::ByteVector all = stream.readBlock(static_cast<unsigned long>(size));
    raw = parse_id3v2_raw(std::string_view(all.data(), all.size()));
  }
  stream.seek(saved);
  std::vector<const RawId3Frame*> raw_comments;
  for (const auto& f : raw.frames)
    if (f.id == "COMM") raw_comments.push_back(&f);
  // Frames are matched by position, so only when both walks saw the same comments.
  if (raw_comments.size() != comments.size()) return;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    auto* c = comments[i];
    // Comments that came through with a description or a text are skipped, yet they still take up
    // an index, which keeps later pairs aligned.
    if (!c->description().isEmpty() || !c->text().isEmpty()) continue;
    std::string desc = comment_description(*raw_comments[i]);
    if (!desc.empty()) c->setDescription(TagLib::String(desc, TagLib::String::UTF8));
  }
}

bool TagFile::valid() const { return file && file->isValid(); }

TagLib::ID3v2::Tag* TagFile::id3v2(bool create) {
  if (!valid()) return nullptr;
  if (kind == Container::Mpeg) {
    auto* m = static_cast<TagLib::MPEG::File*>(file.get());
    // ID3v2Tag(true) would create a missing tag, so a plain lookup has to ask hasID3v2Tag() first
    // to report absence as null.
    if (!create && !m->hasID3v2Tag()) return nullptr;
    return m->ID3v2Tag(true);
  }
  if (kind == Container::Wav) {
    auto* w = static_cast<TagLib::RIFF::WAV::File*>(file.get());
    // The WAV class hands out a tag object even when the file holds none, so this test is what
    // tells an absent tag from an empty one.
    if (!create && !w->hasID3v2Tag()) return nullptr;
    return w->ID3v2Tag();
  }
  return nullptr;
}

TagLib::Ogg::XiphComment* TagFile::xiph(bool create) {
  if (!valid()) return nullptr;
  if (kind == Container::Flac) {
    auto* fl = static_cast<TagLib::FLAC::File*>(file.get());
    if (!create && !fl->hasXiphComment()) return nullptr;
    return fl->xiphComment(true);
  }
  // `create` plays no part for Ogg Vorbis: the file's own comment object is returned either way.
  if (kind == Container::Vorbis) return static_cast<TagLib::Ogg::Vorbis::File*>(file.get())->tag();
  return nullptr;
}

TagLib::MP4::Tag* TagFile::mp4(bool create) {
  if (!valid() || kind != Container::Mp4) return nullptr;
  auto* m = static_cast<TagLib::MP4::File*>(file.get());
  if (!create && !m->hasMP4Tag()) return nullptr;
  return m->tag();
}

// The accessors are called with `create` left false, so asking does not insert a tag. An invalid
// file answers false, since each accessor returns null for it.
bool TagFile::has_primary_tag() {
  switch (kind) {
    case Container::Mpeg:
    case Container::Wav: return id3v2() != nullptr;
    case Container::Flac:
    case Container::Vorbis: return xiph() != nullptr;
    case Container::Mp4: return mp4() != nullptr;
    default: return false;
  }
}

}  // namespace md
