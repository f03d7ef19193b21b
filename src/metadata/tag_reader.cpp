/*
 * Turns one audio file into a Track by filling it from several sources in turn. For an MP3, the
 * ID3v2 frames are read first; the container's primary tag is then gathered into a GenericTag and
 * fills only the fields still unset, and it also supplies the duration. A readable lyrics file
 * beside the audio comes last and replaces lyrics found in the tags. The cover travels outside the
 * Track as picture bytes, and is encoded or handed over raw once the audio file is closed.
 */
#include "metadata/tag_reader.h"

#include <algorithm>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/xiphcomment.h>

#include "metadata/data_url.h"
#include "metadata/duration_probe.h"
#include "metadata/file_io.h"
#include "metadata/paths.h"
#include "metadata/taglib_formats.h"
#include "metadata/text.h"

namespace md {
namespace {

using TagLib::ID3v2::AttachedPictureFrame;
using TagLib::ID3v2::CommentsFrame;
using TagLib::ID3v2::Frame;
using TagLib::ID3v2::TextIdentificationFrame;
using TagLib::ID3v2::UnsynchronizedLyricsFrame;
using TagLib::ID3v2::UserTextIdentificationFrame;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
// A line feed and at least 31 bytes.
bool long_multiline(std::string_view s) { return s.size() > 30 && contains(s, "\n"); }

// A picture found in a tag; encoded as a data URL only at the end of the read.
struct FoundCover {
  std::string mime;
  TagLib::ByteVector data;
};
// Copying a ByteVector shares its buffer, so the picture is not duplicated here and stays usable
// after the frame that held it is destroyed with its file.
FoundCover cover_url(std::string mime, const TagLib::ByteVector& data) { return FoundCover{std::move(mime), data}; }

// MIME text for a container picture: canonical types as themselves, no type as JPEG.
std::string container_mime(const TagLib::String& stored) {
  std::string m = utf8(stored);
  return m.empty() ? std::string("image/jpeg") : m;
}

// ---- ID3v2 pass (MP3 only) ----------------------------------------------------------

void read_id3_fields(TagLib::ID3v2::Tag& tag, TagLib::IOStream& stream, Track& t, std::optional<FoundCover>& cover) {
  const auto& frames = tag.frameList();
  bool seen_artist = false, seen_album = false, seen_title = false;
  for (Frame* f : frames) {
    const TagLib::ByteVector id = f->frameID();
    bool* seen = nullptr;
    // Stays null for the title, because the track's name is a plain string while artist and album
    // are optional.
    std::optional<std::string>* field = nullptr;
    if (id == "TPE1") {
      seen = &seen_artist;
      field = &t.artist;
    } else if (id == "TALB") {
      seen = &seen_album;
      field = &t.album;
    } else if (id == "TIT2") {
      seen = &seen_title;
    } else {
      continue;
    }
    // The first frame of each id decides. It is marked as seen before its type is checked, so a
    // later duplicate is ignored even when the first one held no usable text.
    if (*seen) continue;
    *seen = true;
    auto* text = dynamic_cast<TextIdentificationFrame*>(f);
    if (text == nullptr) continue;
    if (field != nullptr)
      *field = utf8(text->toString());
    else
      t.name = utf8(text->toString());
  }

  // Collected as lyrics frames, then comments, then text frames; this order settles ties in
  // pick_lyrics, whose sort is stable.
  std::vector<std::string> candidates;
  for (Frame* f : frames) {
    if (auto* u = dynamic_cast<UnsynchronizedLyricsFrame*>(f)) {
      std::string s = utf8(u->text());
      // Trimming only tests for blank text; the candidate keeps its own white space.
      if (!trim_white_space(s).empty()) candidates.push_back(std::move(s));
    }
  }
  // Has to come before the comment loop, which looks for "lyric" in the descriptions.
  restore_empty_comment_descriptions(tag, stream);
  for (Frame* f : frames) {
    if (auto* c = dynamic_cast<CommentsFrame*>(f)) {
      std::string s = utf8(c->text());
      // Ordinary comments must not become lyrics, so one needs a telling description, a "[00:"
      // stamp, or a line feed in more than 30 bytes: a two-line comment of 30 bytes is passed
      // over, one of 31 is taken.
      if (contains(to_lower(utf8(c->description())), "lyric") || contains(s, "[00:") || long_multiline(s))
        candidates.push_back(std::move(s));
    }
  }
  for (Frame* f : frames) {
    if (auto* x = dynamic_cast<TextIdentificationFrame*>(f)) {
      std::string s = utf8(x->toString());
      if (long_multiline(s) || contains(s, "[00:")) candidates.push_back(std::move(s));
    }
  }
  if (!candidates.empty()) t.lyrics = pick_lyrics(std::move(candidates), LyricOrder::TimedThenLongest);

  for (Frame* f : frames) {
    if (auto* p = dynamic_cast<AttachedPictureFrame*>(f)) {
      // The first picture wins whatever its type. Its MIME text is kept as stored, even when
      // empty, and the container pass will not replace a cover set here.
      cover = cover_url(utf8(p->mimeType()), p->picture());
      break;
    }
  }
}

// ---- Container pass -------------------------------------------------------------------

// The generic fields of a primary tag: the first value under each key when it is text,
// and every text item with its key name, in the tag's order.
struct GenericTag {
  // An absent field is nullopt, which differs from a field that is present but empty: only the
  // absent one lets the lyrics search go on to the items.
  std::optional<std::string> title, artist, album, lyrics;
  struct Item {
    std::string key;
    std::string text;
  };
  std::vector<Item> items;
  std::optional<FoundCover> cover;
};

// TagLib's names for frame ids (e.g. "TEXT" is "LYRICIST"), which it keeps protected.
struct FrameKeys : Frame {
  using Frame::frameIDToKey;
  using Frame::txxxToKey;
};

// The key matters for the "lyric" search over the items. Adding the description lets a comment
// described as "Lyrics" match, since its key then ends in ":Lyrics".
std::string id3_key_name(Frame* f) {
  const TagLib::ByteVector id = f->frameID();
  if (auto* u = dynamic_cast<UserTextIdentificationFrame*>(f))
    return utf8(FrameKeys::txxxToKey(u->description()));
  std::string key = utf8(FrameKeys::frameIDToKey(id));
  // An id TagLib has no name for stands as its own key.
  if (key.empty()) key = std::string(id.data(), id.size());
  if (auto* c = dynamic_cast<CommentsFrame*>(f)) {
    if (!c->description().isEmpty()) key += ":" + utf8(c->description());
  } else if (auto* l = dynamic_cast<UnsynchronizedLyricsFrame*>(f)) {
    if (!l->description().isEmpty()) key += ":" + utf8(l->description());
  }
  return key;
}

void generic_from_id3(TagLib::ID3v2::Tag& tag, GenericTag& g) {
  // Looks at the first frame under the id only; if that is not a text frame, the later ones are
  // not tried.
  auto first_text = [&](const char* id) -> std::optional<std::string> {
    const auto& list = tag.frameListMap()[id];
    if (list.isEmpty()) return std::nullopt;
    if (auto* x = dynamic_cast<TextIdentificationFrame*>(list.front())) return utf8(x->toString());
    return std::nullopt;
  };
  g.title = first_text("TIT2");
  g.artist = first_text("TPE1");
  g.album = first_text("TALB");
  const auto& uslt = tag.frameListMap()["USLT"];
  if (!uslt.isEmpty())
    if (auto* l = dynamic_cast<UnsynchronizedLyricsFrame*>(uslt.front())) g.lyrics = utf8(l->text());
  for (Frame* f : tag.frameList()) {
    std::optional<std::string> text;
    // Must be tested before TextIdentificationFrame, its base class, which would match too. Field
    // 0 is the description, so joining starts at 1: the fields "Mood", "calm", "slow" give "calm
    // slow".
    if (auto* u = dynamic_cast<UserTextIdentificationFrame*>(f)) {
      auto fields = u->fieldList();
      std::string joined;
      for (unsigned i = 1; i < fields.size(); ++i) {
        if (i > 1) joined += ' ';
        joined += utf8(fields[i]);
      }
      text = std::move(joined);
    } else if (auto* x = dynamic_cast<TextIdentificationFrame*>(f)) {
      text = utf8(x->toString());
    } else if (auto* c = dynamic_cast<CommentsFrame*>(f)) {
      text = utf8(c->text());
    } else if (auto* l = dynamic_cast<UnsynchronizedLyricsFrame*>(f)) {
      text = utf8(l->text());
    }
    // Frames of other types, such as pictures, leave text unset and add no item.
    if (text) g.items.push_back({id3_key_name(f), std::move(*text)});
  }
  for (Frame* f : tag.frameList()) {
    if (auto* p = dynamic_cast<AttachedPictureFrame*>(f)) {
      g.cover = cover_url(container_mime(p->mimeType()), p->picture());
      break;
    }
  }
}

void generic_from_properties(const TagLib::PropertyMap& props, GenericTag& g) {
  auto first = [&](const char* key) -> std::optional<std::string> {
    auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return std::nullopt;
    return utf8(it->second.front());
  };
  g.title = first("TITLE");
  g.artist = first("ARTIST");
  g.album = first("ALBUM");
  g.lyrics = first("LYRICS");
  // Each value becomes an item of its own, so two values under one key compete as separate lyrics
  // candidates.
  for (const auto& [key, values] : props)
    for (const auto& v : values) g.items.push_back({utf8(key), utf8(v)});
}

void generic_from_xiph(TagLib::Ogg::XiphComment& x, GenericTag& g) {
  generic_from_properties(x.properties(), g);
  auto pics = x.pictureList();
  if (!pics.isEmpty()) g.cover = cover_url(container_mime(pics.front()->mimeType()), pics.front()->data());
}

void generic_from_mp4(TagLib::MP4::Tag& tag, GenericTag& g) {
  generic_from_properties(tag.properties(), g);
  if (tag.contains("covr")) {
    auto covers = tag.item("covr").toCoverArtList();
    if (!covers.isEmpty()) {
      const auto& c = covers.front();
      // Formats not listed below are served as JPEG.
      const char* mime = "image/jpeg";
      switch (c.format()) {
        case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
        case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
        case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
        default: break;
      }
      g.cover = cover_url(mime, c.data());
    }
  }
}

void read_primary_tag_fields(TagFile& f, std::string_view path, const std::string& default_name, Track& t,
                             std::optional<FoundCover>& cover) {
  // Returning here keeps whatever the ID3v2 pass has already put into the track.
  if (!f.valid()) return;
  const auto* props = f.file->audioProperties();
  const int ms = props ? props->lengthInMilliseconds() : 0;
  if (ms > 0) {
    // Whole seconds, rounded down: 215900 ms gives 215, and 999 ms gives 0 without asking the
    // probe.
    t.duration = static_cast<std::uint64_t>(ms) / 1000;
  } else {
    // Some streams (raw ADTS AAC) carry no length TagLib can measure; ask FFmpeg's probe.
    auto secs = probe_duration_seconds(path);
    // A missing, zero or negative answer from the probe becomes 0.
    t.duration = secs && *secs > 0 ? static_cast<std::uint64_t>(*secs) : 0;
  }

  GenericTag g;
  if (auto* id3 = f.id3v2()) {
    generic_from_id3(*id3, g);
  } else if (auto* x = f.xiph()) {
    generic_from_xiph(*x, g);
    if (f.kind == Container::Flac) {
      // FLAC keeps its pictures in metadata blocks of their own.
      auto pics = static_cast<TagLib::FLAC::File*>(f.file.get())->pictureList();
      if (!pics.isEmpty())
        g.cover = cover_url(container_mime(pics.front()->mimeType()), pics.front()->data());
    }
  } else if (auto* m = f.mp4()) {
    generic_from_mp4(*m, g);
  } else {
    // With none of these tags there is nothing to merge, but the duration is already set.
    return;
  }

  // Only gaps are filled; an artist that an ID3v2 frame set to empty text counts as present and
  // stays.
  if (!t.artist && g.artist) t.artist = std::move(g.artist);
  if (!t.album && g.album) t.album = std::move(g.album);
  // The name is never unset, so one still equal to the default from the path is taken to mean that
  // no title was found.
  if (t.name == default_name && g.title) t.name = std::move(*g.title);
  if (!t.lyrics) {
    // A proper lyrics field is used as it is, even if a longer item exists; the items are searched
    // only without one.
    if (g.lyrics) {
      t.lyrics = std::move(g.lyrics);
    } else {
      std::vector<std::string> candidates;
      for (auto& item : g.items)
        if (contains(to_lower(item.key), "lyric") || long_multiline(item.text))
          candidates.push_back(std::move(item.text));
      if (!candidates.empty()) t.lyrics = pick_lyrics(std::move(candidates), LyricOrder::LongestFirst);
    }
  }
  if (!cover && g.cover) cover = std::move(g.cover);
}

}  // namespace

// Looks for stamps in the first two minutes only, so a text whose stamps all start at "[02:" or
// later counts as untimed.
bool is_timed_lyrics(std::string_view text) { return contains(text, "[00:") || contains(text, "[01:"); }

// With a timed text of 40 bytes and a plain one of 500, TimedThenLongest returns the timed one and
// LongestFirst the plain one.
std::optional<std::string> pick_lyrics(std::vector<std::string> c, LyricOrder order) {
  if (c.empty()) return std::nullopt;
  if (c.size() == 1) return std::move(c.front());
  // Positions are sorted instead of the strings, so the comparison can keep reading c in place and
  // only the winner is moved out.
  std::vector<std::size_t> idx(c.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    if (order == LyricOrder::TimedThenLongest) {
      bool ta = is_timed_lyrics(c[a]), tb = is_timed_lyrics(c[b]);
      if (ta != tb) return ta;
    }
    return c[a].size() > c[b].size();
  });
  return std::move(c[idx.front()]);
}

Track read_track_metadata(std::string_view path) { return read_track_metadata(path, nullptr); }

Track read_track_metadata(std::string_view path, std::optional<RawCover>* raw_cover) {
  return read_track_metadata(path, raw_cover, ReadHints{});
}

Track read_track_metadata(std::string_view path, std::optional<RawCover>* raw_cover, const ReadHints& hints) {
  Track t;
  t.path = std::string(path);
  t.name = default_track_name(path);
  // A copy, because the ID3v2 pass may change t.name and the container pass needs the original to
  // compare with.
  const std::string default_name = t.name;
  const std::string ext = lowercase_extension(path);

  // One open serves both passes: an MP3's ID3v2 tag is also its container's primary tag.
  std::optional<FoundCover> cover;
  {
    // The block closes the audio file before the cover is encoded and the lyrics file is read.
    TagFile f = open_tag_file_readonly(path, container_for_extension(ext), true, hints.known_regular);
    // Asks only that the file opened, not that it is valid, so ID3v2 fields can be used even where
    // the container pass then returns early.
    if (ext == "mp3" && f.file) {
      if (auto* id3 = f.id3v2()) read_id3_fields(*id3, *f.stream, t, cover);
    }
    read_primary_tag_fields(f, path, default_name, t, cover);
  }
  if (cover) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cover->data.data());
    // Assigned only when a picture was found, so the caller should pass an empty optional. The
    // Track's own cover stays unset on this path.
    if (raw_cover != nullptr) {
      // The picture's bytes stay in TagLib's buffer, shared rather than copied.
      auto held = std::make_shared<TagLib::ByteVector>(cover->data);
      *raw_cover = RawCover{std::move(cover->mime), held, reinterpret_cast<const std::uint8_t*>(held->data()), held->size()};
    }
    else
      t.cover = to_data_url(cover->mime, bytes, cover->data.size());
  }

  // The hint saves looking for the file at all.
  if (auto lrc = hints.no_lyrics_file ? std::nullopt : sibling_lrc_path(path)) {
    std::string text;
    // Runs after both tag passes so that it overrides their lyrics; if the read fails, theirs
    // remain.
    if (try_read_utf8_file(*lrc, text)) t.lyrics = std::move(text);
  }
  return t;
}

}  // namespace md
