#include "metadata/tag_writer.h"

#include <cerrno>

#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "metadata/atomic_file.h"
#include "metadata/audio_layout.h"
#include "metadata/data_url.h"
#include "metadata/file_io.h"
#include "metadata/id3v2_raw.h"
#include "metadata/paths.h"
#include "metadata/taglib_formats.h"
#include "metadata/text.h"

namespace md {
namespace {

using namespace TagLib;
using ID3v2::AttachedPictureFrame;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

ByteVector byte_vector(const std::vector<std::uint8_t>& b) {
  return ByteVector(reinterpret_cast<const char*>(b.data()), static_cast<unsigned>(b.size()));
}

const char* mime_of(PictureKind k) { return k == PictureKind::Png ? "image/png" : "image/jpeg"; }

// ---- ID3v2 ---------------------------------------------------------------------------

void set_text_frame(ID3v2::Tag& tag, const char* id, const std::string& value) {
  tag.removeFrames(id);
  auto* f = new ID3v2::TextIdentificationFrame(id, String::UTF8);
  f->setText(tl_string(value));
  tag.addFrame(f);
}

void add_lyrics_frame(ID3v2::Tag& tag, const std::string& lyrics) {
  auto* f = new ID3v2::UnsynchronizedLyricsFrame(String::UTF8);
  f->setLanguage("eng");
  f->setText(tl_string(lyrics));
  tag.addFrame(f);
}

// The reader shows a file's first picture, so the saved cover goes first: a picture that
// already holds its bytes (of any type) moves to the front, else the front covers give way
// to a new one placed first. The other pictures stay, in their order.
void set_front_cover(ID3v2::Tag& tag, const DecodedPicture& pic, const char* description) {
  const ByteVector data = byte_vector(pic.bytes);
  // A plain copy: frames are moved below (a TagLib list copy would share, then detach).
  std::vector<ID3v2::Frame*> frames;
  for (auto* f : tag.frameListMap()["APIC"]) frames.push_back(f);
  ID3v2::Frame* same = nullptr;
  for (auto* f : frames)
    if (auto* p = dynamic_cast<AttachedPictureFrame*>(f); p && p->picture() == data) {
      same = f;
      break;
    }
  if (same != nullptr && frames.front() == same) return;  // re-saving the shown cover changes nothing
  std::vector<ID3v2::Frame*> rest;
  for (auto* f : frames) {
    if (f == same) continue;
    auto* p = dynamic_cast<AttachedPictureFrame*>(f);
    if (same == nullptr && p && p->type() == AttachedPictureFrame::FrontCover) {
      tag.removeFrame(f);
    } else {
      tag.removeFrame(f, false);
      rest.push_back(f);
    }
  }
  if (same != nullptr) {
    tag.removeFrame(same, false);
    tag.addFrame(same);
  } else {
    auto* f = new AttachedPictureFrame();
    f->setTextEncoding(String::UTF8);
    f->setMimeType(mime_of(pic.kind));
    f->setType(AttachedPictureFrame::FrontCover);
    f->setDescription(description);
    f->setPicture(data);
    tag.addFrame(f);
  }
  for (auto* f : rest) tag.addFrame(f);
}

// The MP3 steps: title, artist, album; lyrics replace every USLT frame and every comment
// that looks like lyrics; a decodable cover replaces the front covers.
void write_id3_fields(ID3v2::Tag& tag, const Track& u, const std::optional<DecodedPicture>& cover) {
  set_text_frame(tag, "TIT2", u.name);
  if (u.artist) set_text_frame(tag, "TPE1", *u.artist);
  if (u.album) set_text_frame(tag, "TALB", *u.album);
  if (u.lyrics) {
    tag.removeFrames("USLT");
    const auto comments = tag.frameListMap()["COMM"];
    for (auto* f : comments) {
      auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
      if (c == nullptr) continue;
      std::string text = utf8(c->text());
      if (contains(text, "\n") || contains(text, "[00:") || contains(to_lower(utf8(c->description())), "lyric"))
        tag.removeFrame(f);
    }
    add_lyrics_frame(tag, *u.lyrics);
  }
  if (cover) set_front_cover(tag, *cover, "Cover");
}

// The container steps for a primary tag that is ID3v2 (WAVE, AAC streams).
void write_id3_container_fields(ID3v2::Tag& tag, const Track& u, const std::optional<DecodedPicture>& cover) {
  set_text_frame(tag, "TIT2", u.name);
  if (u.artist) set_text_frame(tag, "TPE1", *u.artist);
  if (u.album) set_text_frame(tag, "TALB", *u.album);
  if (u.lyrics) {
    tag.removeFrames("USLT");
    add_lyrics_frame(tag, *u.lyrics);
  }
  if (cover) set_front_cover(tag, *cover, "");
}

// ---- Vorbis comments -------------------------------------------------------------------

// TagLib's Vorbis comments hold no empty values: an empty text removes the field.
void write_xiph_fields(Ogg::XiphComment& x, const Track& u) {
  x.addField("TITLE", tl_string(u.name), true);
  if (u.artist) x.addField("ARTIST", tl_string(*u.artist), true);
  if (u.album) x.addField("ALBUM", tl_string(*u.album), true);
  if (u.lyrics) x.addField("LYRICS", tl_string(*u.lyrics), true);
}

FLAC::Picture* new_flac_front_cover(const DecodedPicture& pic) {
  auto* p = new FLAC::Picture();
  p->setType(FLAC::Picture::FrontCover);
  p->setMimeType(mime_of(pic.kind));
  p->setData(byte_vector(pic.bytes));
  return p;
}

// As for ID3v2: the saved cover first, the other pictures after it in their order.
template <class Owner>
void set_flac_front_cover(Owner& owner, const DecodedPicture& pic) {
  const ByteVector data = byte_vector(pic.bytes);
  // A plain copy: a copy of the owner's list would share it, keep its own deleting of the
  // pictures once the owner's list detaches, and delete them all when it goes.
  std::vector<FLAC::Picture*> pictures;
  {
    const auto list = owner.pictureList();
    for (auto* p : list) pictures.push_back(p);
  }
  FLAC::Picture* same = nullptr;
  for (auto* p : pictures)
    if (p->data() == data) {
      same = p;
      break;
    }
  if (same != nullptr && pictures.front() == same) return;
  std::vector<FLAC::Picture*> rest;
  for (auto* p : pictures) {
    if (p == same) continue;
    if (same == nullptr && p->type() == FLAC::Picture::FrontCover) {
      owner.removePicture(p, true);
    } else {
      owner.removePicture(p, false);
      rest.push_back(p);
    }
  }
  if (same != nullptr) {
    owner.removePicture(same, false);
    owner.addPicture(same);
  } else {
    owner.addPicture(new_flac_front_cover(pic));
  }
  for (auto* p : rest) owner.addPicture(p);
}

// ---- MP4 -------------------------------------------------------------------------------

void write_mp4_fields(MP4::Tag& tag, const Track& u, const std::optional<DecodedPicture>& cover) {
  tag.setItem("\251nam", StringList(tl_string(u.name)));
  if (u.artist) tag.setItem("\251ART", StringList(tl_string(*u.artist)));
  if (u.album) tag.setItem("\251alb", StringList(tl_string(*u.album)));
  if (u.lyrics) tag.setItem("\251lyr", StringList(tl_string(*u.lyrics)));
  if (cover) {
    // MP4 covers carry no picture type: every one of them is a front cover, and a new
    // cover replaces them. One the file already holds moves to the front instead.
    const ByteVector data = byte_vector(cover->bytes);
    const MP4::CoverArtList old = tag.contains("covr") ? tag.item("covr").toCoverArtList() : MP4::CoverArtList();
    unsigned same = 0;
    while (same < old.size() && old[same].data() != data) ++same;
    if (same == 0 && !old.isEmpty()) return;
    MP4::CoverArtList list;
    if (same < old.size()) {
      list.append(old[same]);
      for (unsigned i = 0; i < old.size(); ++i)
        if (i != same) list.append(old[i]);
    } else {
      list.append(MP4::CoverArt(cover->kind == PictureKind::Png ? MP4::CoverArt::PNG : MP4::CoverArt::JPEG, data));
    }
    tag.setItem("covr", list);
  }
}

// ---- the file --------------------------------------------------------------------------

// Refuses to rewrite an MP3 whose ID3v2 tag is there but cannot be read whole: a new tag
// would silently drop the frames that could not be read.
void check_id3v2_readable(std::string_view path, TagFile& original) {
  Fd in{open_regular_readonly(path)};
  if (in.fd < 0) throw FileError(error_text(errno));
  std::string head(10, '\0');
  ssize_t n = ::pread(in.fd, head.data(), 10, 0);
  RawId3Tag raw;
  if (n == 10 && head.starts_with("ID3")) {
    std::size_t size = id3v2_tag_size(head);
    std::string all(size, '\0');
    ssize_t got = size ? ::pread(in.fd, all.data(), size, 0) : 0;
    raw = size && got == static_cast<ssize_t>(size) ? parse_id3v2_raw(all) : RawId3Tag{.present = true};
  }
  ::close(in.release());
  if (!raw.present) return;
  auto* mpeg = static_cast<MPEG::File*>(original.file.get());
  if (!raw.intact || !mpeg->hasID3v2Tag())
    throw FileError("The file's ID3v2 tag could not be read; the file was left unchanged");
}

struct Original {
  int length_ms = 0;
  Digest audio;  // the bytes that carry the audio
};

void edit_tags(const std::string& temp, Container kind, bool mp3, const Track& u,
               const std::optional<DecodedPicture>& cover) {
  TagFile f = open_tag_file_for_writing(temp, kind);
  if (!f.file) throw FileError("Could not open the file for writing");
  if (!f.valid()) throw FileError(std::string("The file could not be read as ") + container_name(kind) + " audio");
  bool saved = false;
  switch (kind) {
    case Container::Mpeg: {
      auto* m = static_cast<MPEG::File*>(f.file.get());
      auto* tag = m->ID3v2Tag(true);
      if (tag == nullptr) throw FileError(kNoValidTag);
      restore_empty_comment_descriptions(*tag, *f.stream);
      if (mp3)
        write_id3_fields(*tag, u, cover);
      else
        write_id3_container_fields(*tag, u, cover);
      // Only the ID3v2 tag is written; an ID3v1 or APE tag stays where it is.
      saved = m->save(MPEG::File::ID3v2, File::StripNone, ID3v2::v4, File::DoNotDuplicate);
      break;
    }
    case Container::Wav: {
      auto* w = static_cast<RIFF::WAV::File*>(f.file.get());
      auto* tag = w->ID3v2Tag();
      if (tag == nullptr) throw FileError(kNoValidTag);
      write_id3_container_fields(*tag, u, cover);
      saved = w->save(RIFF::WAV::File::AllTags, File::StripNone, ID3v2::v4);
      break;
    }
    case Container::Flac: {
      auto* fl = static_cast<FLAC::File*>(f.file.get());
      auto* x = fl->xiphComment(true);
      if (x == nullptr) throw FileError(kNoValidTag);
      write_xiph_fields(*x, u);
      if (cover) set_flac_front_cover(*fl, *cover);
      saved = fl->save();
      break;
    }
    case Container::Vorbis: {
      auto* v = static_cast<Ogg::Vorbis::File*>(f.file.get());
      auto* x = v->tag();
      if (x == nullptr) throw FileError(kNoValidTag);
      write_xiph_fields(*x, u);
      if (cover) set_flac_front_cover(*x, *cover);
      saved = v->save();
      break;
    }
    case Container::Mp4: {
      auto* tag = f.mp4(true);
      if (tag == nullptr) throw FileError(kNoValidTag);
      write_mp4_fields(*tag, u, cover);
      saved = f.file->save();
      break;
    }
    default:
      throw FileError("Unsupported file type");
  }
  if (!saved) throw FileError("Could not save the tags into the file");
}

// Reads the saved copy back: it must open, hold the new title and keep the audio length.
void verify_saved(const std::string& temp, Container kind, const Track& u, const Original& orig) {
  TagFile f = open_tag_file_readonly(temp, kind, true);
  const char* bad = "The saved tags could not be read back; the file was left unchanged";
  if (!f.valid() || !f.has_primary_tag()) throw FileError(bad);
  const auto* props = f.file->audioProperties();
  if ((props ? props->lengthInMilliseconds() : 0) != orig.length_ms) throw FileError(bad);
  {
    Fd in{open_regular_readonly(temp)};
    if (in.fd < 0) throw FileError(bad);
    Digest audio;
    try {
      audio = audio_payload_digest(in.fd, kind);
    } catch (const FileError&) {
      throw FileError(bad);
    }
    if (audio != orig.audio) throw FileError("The save would have changed the file's audio data; the file was left unchanged");
  }
  std::optional<std::string> title;
  if (auto* id3 = f.id3v2()) {
    const auto& list = id3->frameListMap()["TIT2"];
    if (!list.isEmpty()) title = utf8(list.front()->toString());
  } else if (auto* x = f.xiph()) {
    const auto& map = x->fieldListMap();
    if (auto it = map.find("TITLE"); it != map.end() && !it->second.isEmpty()) title = utf8(it->second.front());
  } else if (auto* m = f.mp4()) {
    if (m->contains("\251nam")) title = utf8(m->item("\251nam").toStringList().toString());
  }
  const bool may_drop_empty = kind == Container::Flac || kind == Container::Vorbis || kind == Container::Mp4;
  if (title != u.name && !(u.name.empty() && may_drop_empty && !title)) throw FileError(bad);
}

void refresh_lyrics_file(std::string_view path, const Track& u) {
  auto lrc = sibling_lrc_path(path);
  if (!lrc) return;
  // Only a lyrics file the reader would use (a regular file in UTF-8) is rewritten; any
  // other is the user's and stays as it is.
  std::string current;
  if (!try_read_utf8_file(*lrc, current)) return;
  try {
    replace_file_contents(*lrc, u.lyrics ? std::string_view(*u.lyrics) : std::string_view());
  } catch (const FileError&) {
  }
}

}  // namespace

void write_track_metadata(std::string_view path, const Track& update) {
  const std::string ext = lowercase_extension(path);
  const bool mp3 = ext == "mp3";
  const Container kind = container_for_extension(ext);
  switch (kind_of(path)) {
    case FileKind::Regular: break;
    case FileKind::Directory: throw FileError(error_text(EISDIR));
    default: throw FileError(error_text(ENOENT));
  }
  if (kind == Container::None) throw FileError("Unsupported file type");

  TagFile original = open_tag_file_readonly(path, kind, true);
  if (!original.file) throw FileError(error_text(errno ? errno : EIO));
  if (!original.valid()) throw FileError(std::string("The file could not be read as ") + container_name(kind) + " audio");
  if (mp3) check_id3v2_readable(path, original);
  Original orig;
  if (const auto* props = original.file->audioProperties()) orig.length_ms = props->lengthInMilliseconds();
  original = TagFile{};
  {
    // Also refuses a layout the save cannot keep whole (several ID3v2 tags, WAVE chunks
    // whose sizes do not add up).
    Fd in{open_regular_readonly(path)};
    if (in.fd < 0) throw FileError(error_text(errno));
    orig.audio = audio_payload_digest(in.fd, kind);
  }

  std::optional<DecodedPicture> cover;
  if (update.cover) cover = decode_data_url(*update.cover);

  edit_file_atomically(path, [&](const std::string& temp) {
    edit_tags(temp, kind, mp3, update, cover);
    verify_saved(temp, kind, update, orig);
  });
  refresh_lyrics_file(path, update);
}

}  // namespace md
