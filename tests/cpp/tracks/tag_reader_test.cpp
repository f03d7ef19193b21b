/*
 * Checks what read_track_metadata reports for audio files, lyrics files and odd paths. The bulk is
 * a table: EdgeCases makes the audio, lets the row's setup add tags or a lyrics file beside it,
 * reads the path and hands the Track to the row's check. Tests outside the table cover paths
 * without a file name, FIFOs that could block a read, and pick_lyrics called directly. Throughout,
 * an absent value and an empty string are different results.
 */
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "metadata/data_url.h"
#include "metadata/tag_reader.h"
#include "tag_helpers.h"

namespace md::testing {
namespace {

using namespace tags;
using Pic = ID3v2::AttachedPictureFrame;

// One row of the table. A setup of nullptr becomes an empty std::function, which the runner tests
// for before calling; check must be set, as it is called without a test.
struct ReadCase {
  const char* what;
  const char* file;  // name in the scratch folder
  const char* kind;  // audio made there first, or "" for none
  std::function<void(const fs::path& dir, const fs::path& file)> setup;
  std::function<void(const Track&)> check;
};

// Sixty bytes over three lines with no time stamp, so a shorter text that beats it, such as the 12
// bytes of [00:01.00]hi, must have won by timing and not by length.
const std::string kLong = "first line of the long lyrics\nsecond line of them\nthird line";

// The rows on MP3 lyrics pin down two steps: which frames count as candidates, then which
// candidate wins. For comments the length limit is tested on both sides: 15 + 1 + 14 = 30 bytes is
// refused and 15 + 1 + 15 = 31 is taken. In the tie between aaaa and bbbb the comment is added
// first, yet the USLT wins, so the order of adding does not decide.
std::vector<ReadCase> cases() {
  // The lambdas copy this vector, since they run after cases() has returned.
  const auto cover = picture_bytes(64, 1);
  return {
      {"TIT2 TPE1 TALB of an MP3", "song.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {text("TIT2", "Title"), text("TPE1", "Artist"), text("TALB", "Album")}); },
       [](const Track& t) {
         EXPECT_EQ(t.name, "Title");
         EXPECT_EQ(t.artist, "Artist");
         EXPECT_EQ(t.album, "Album");
         EXPECT_EQ(t.duration, 1u);
         EXPECT_FALSE(t.start_time || t.end_time || t.lyrics || t.cover);
       }},
      {"an upper-case MP3 extension is read by the ID3v2 pass", "LOUD.MP3", "mp3",
       [](auto&, auto& f) { id3(f, {text("TIT2", "Loud")}); }, [](const Track& t) { EXPECT_EQ(t.name, "Loud"); }},
      {"'.mp3' inside the name before another extension is not", "song.mp3.txt", "mp3",
       [](auto&, auto& f) { id3(f, {text("TIT2", "Hidden")}); },
       [](const Track& t) {
         EXPECT_EQ(t.name, "song.mp3");
         EXPECT_FALSE(t.duration);
       }},
      {"an empty TIT2 is kept as the name", "stem.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {text("TIT2", ""), text("TPE1", "A")}); },
       [](const Track& t) {
         // An empty title frame does not fall back to the file's stem, which would give "stem".
         EXPECT_EQ(t.name, "");
         EXPECT_EQ(t.artist, "A");
       }},
      {"a TIT2 equal to the stem stays the name", "stem.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {text("TIT2", "stem")}); }, [](const Track& t) { EXPECT_EQ(t.name, "stem"); }},
      {"timed short lyrics beat long untimed ones", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {uslt(kLong), uslt("[00:01.00]hi")}); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "[00:01.00]hi"); }},
      {"a timed comment beats a long untimed USLT", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {uslt(kLong), comment("", "[00:02]x")}); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "[00:02]x"); }},
      {"equal untimed candidates keep collection order (USLT before comment)", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {comment("Lyrics", "bbbb"), uslt("aaaa")}); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "aaaa"); }},
      {"a USLT of Unicode white space only is no candidate", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {uslt(" \n\t\u3000\u00a0\u2028" + std::string(40, ' ')), comment("lyrics", "short")}); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "short"); }},
      {"a lyric-described empty comment is a candidate", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {comment("My LyRiCs", "")}); }, [](const Track& t) { EXPECT_EQ(t.lyrics, ""); }},
      {"a 30-byte two-line comment is no candidate", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {comment("c", std::string(15, 'a') + "\n" + std::string(14, 'b'))}); },
       [](const Track& t) { EXPECT_FALSE(t.lyrics); }},
      {"a 31-byte two-line comment is a candidate", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {comment("c", std::string(15, 'a') + "\n" + std::string(15, 'b'))}); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, std::string(15, 'a') + "\n" + std::string(15, 'b')); }},
      {"a text frame holding '[00:' is a candidate", "l.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {text("TIT3", "[00:05]la")}); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "[00:05]la"); }},
      {"a non-canonical APIC MIME text is kept", "c.mp3", "mp3",
       [cover](auto&, auto& f) { id3(f, {apic("image/jpg", Pic::BackCover, cover), apic("image/png", Pic::FrontCover, {1})}); },
       [cover](const Track& t) { EXPECT_EQ(t.cover, to_data_url("image/jpg", cover)); }},
      {"an empty APIC MIME text stays empty", "c.mp3", "mp3",
       [cover](auto&, auto& f) { id3(f, {apic("", Pic::FrontCover, cover)}); },
       [cover](const Track& t) { EXPECT_EQ(t.cover, to_data_url("", cover)); }},
      {"an ID3v1-only MP3 has a duration and no tag fields", "v1only.mp3", "mp3",
       [](auto&, auto& f) { id3v1(f, "V1 Title", "V1 Artist"); },
       [](const Track& t) {
         // The ID3v1 title is not used, so the name falls back to the file's stem.
         EXPECT_EQ(t.name, "v1only");
         EXPECT_FALSE(t.artist);
         EXPECT_EQ(t.duration, 1u);
       }},
      {"an ID3v1 tag is not merged into an ID3v2 one", "both.mp3", "mp3",
       [](auto&, auto& f) {
         id3(f, {text("TIT2", "Two")});
         id3v1(f, "One", "V1 Artist");
       },
       [](const Track& t) {
         EXPECT_EQ(t.name, "Two");
         // The artist stands only in the ID3v1 tag, so a field-by-field merge would show up here.
         EXPECT_FALSE(t.artist);
       }},
      {".alac: stem, no duration, lyrics only from the lyrics file", "apple.alac", "alac",
       [](auto& d, auto&) { write_file(d / "apple.lrc", "[00:01]x"); },
       [](const Track& t) {
         EXPECT_EQ(t.name, "apple");
         EXPECT_FALSE(t.duration);
         EXPECT_EQ(t.lyrics, "[00:01]x");
       }},
      {"a container lyrics item that is empty gives empty lyrics", "e.wav", "wav",
       [](auto&, auto& f) {
         RIFF::WAV::File w(f.c_str());
         w.ID3v2Tag()->addFrame(uslt(""));
         // This comment would be the longest text, so an empty result shows that the USLT item was
         // taken although it is empty.
         w.ID3v2Tag()->addFrame(comment("", kLong));
         w.save(RIFF::WAV::File::ID3v2, File::StripNone);
       },
       [](const Track& t) { EXPECT_EQ(t.lyrics, ""); }},
      {"a lyricist item alone gives the lyrics", "w.flac", "flac",
       [](auto&, auto& f) { flac(f, [](FLAC::File& fl) { fl.xiphComment(true)->addField("LYRICIST", "Jane"); }); },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "Jane"); }},
      {"container lyric-like items: the longest wins", "w.flac", "flac",
       [](auto&, auto& f) {
         flac(f, [](FLAC::File& fl) {
           // Passing true creates the comment block when it is missing; the next call can then
           // leave it out. Jane has 4 bytes against the 60 of kLong, so the later and longer item
           // wins.
           fl.xiphComment(true)->addField("LYRICIST", "Jane");
           fl.xiphComment()->addField("DESCRIPTION", kLong);
         });
       },
       [](const Track& t) { EXPECT_EQ(t.lyrics, kLong); }},
      {"FLAC fields and a picture without MIME type", "f.flac", "flac",
       [cover](auto&, auto& f) {
         flac(f, [&](FLAC::File& fl) {
           auto* x = fl.xiphComment(true);
           x->addField("TITLE", "FT");
           x->addField("ARTIST", "FA");
           x->addField("ALBUM", "FB");
           // The only picture is a back cover with no MIME type; it is still used as the cover and
           // reported as image/jpeg, whereas an empty MIME text in an APIC frame stays empty.
           fl.addPicture(flac_picture("", FLAC::Picture::BackCover, cover));
         });
       },
       [cover](const Track& t) {
         EXPECT_EQ(t.name, "FT");
         EXPECT_EQ(t.artist, "FA");
         EXPECT_EQ(t.album, "FB");
         EXPECT_EQ(t.cover, to_data_url("image/jpeg", cover));
         EXPECT_EQ(t.duration, 1u);
       }},
      {"MP4 items and a PNG cover", "m.m4a", "m4a",
       [cover](auto&, auto& f) {
         MP4::File m(f.c_str());
         m.tag()->setTitle("MT");
         m.tag()->setArtist("MA");
         MP4::CoverArtList list;
         list.append(MP4::CoverArt(MP4::CoverArt::PNG, bytes(cover)));
         m.tag()->setItem("covr", list);
         m.save();
       },
       [cover](const Track& t) {
         EXPECT_EQ(t.name, "MT");
         EXPECT_EQ(t.artist, "MA");
         EXPECT_EQ(t.cover, to_data_url("image/png", cover));
         EXPECT_EQ(t.duration, 1u);
       }},
      {"Ogg Vorbis comments", "o.ogg", "ogg",
       [](auto&, auto& f) {
         Ogg::Vorbis::File o(f.c_str());
         o.tag()->addField("TITLE", "OT");
         o.tag()->addField("ALBUM", "OB");
         o.save();
       },
       [](const Track& t) {
         EXPECT_EQ(t.name, "OT");
         EXPECT_EQ(t.album, "OB");
         EXPECT_EQ(t.duration, 1u);
       }},
      {"WAV's ID3v2 tag is its container tag", "w.wav", "wav",
       [](auto&, auto& f) {
         RIFF::WAV::File w(f.c_str());
         w.ID3v2Tag()->setTitle("WT");
         w.save(RIFF::WAV::File::ID3v2, File::StripNone);
       },
       [](const Track& t) {
         EXPECT_EQ(t.name, "WT");
         EXPECT_EQ(t.duration, 1u);
       }},
      {"ADTS AAC takes its duration from the probe", "a.aac", "aac", nullptr,
       [](const Track& t) {
         EXPECT_EQ(t.name, "a");
         EXPECT_EQ(t.duration, 1u);
       }},
      {"the lyrics file beats the tags, even when empty", "s.mp3", "mp3",
       [](auto& d, auto& f) {
         id3(f, {uslt("[00:01]tag lyrics")});
         // An empty lyrics file still counts as found, so the result is an empty string and not
         // the tag's text.
         write_file(d / "s.lrc", "");
       },
       [](const Track& t) { EXPECT_EQ(t.lyrics, ""); }},
      {"a lyrics file that is not UTF-8 is ignored", "s.mp3", "mp3",
       [](auto& d, auto& f) {
         id3(f, {uslt("[00:01]tag lyrics")});
         // The byte 0xff cannot occur in UTF-8. The literal is in two parts because a hex escape
         // takes in all hex digits after it, so \x00 followed directly by 0 would become one
         // escape.
         write_file(d / "s.lrc", "\xff\xfe[\x00" "0\x00");
       },
       [](const Track& t) { EXPECT_EQ(t.lyrics, "[00:01]tag lyrics"); }},
      {"a missing path: stem only, lyrics from the derived lyrics file", "gone.mp3", "",
       [](auto& d, auto&) { write_file(d / "gone.lrc", "words"); },
       [](const Track& t) {
         EXPECT_EQ(t.name, "gone");
         EXPECT_EQ(t.lyrics, "words");
         EXPECT_FALSE(t.duration || t.artist || t.album || t.cover);
       }},
      {"a damaged file gets its stem and nothing else", "junk.flac", "",
       [](auto&, auto& f) { write_file(f, std::string(4096, 'x')); },
       [](const Track& t) {
         EXPECT_EQ(t.name, "junk");
         EXPECT_FALSE(t.duration);
       }},
  };
}

TEST(TagReading, EdgeCases) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch_dir();
    fs::path file = dir / c.file;
    // An empty kind makes no audio, which leaves the path missing or for setup to fill.
    if (*c.kind) make_audio(c.kind, file);
    if (c.setup) c.setup(dir, file);
    Track t = read_track_metadata(file.string());
    EXPECT_EQ(t.path, file.string());
    c.check(t);
  }
}

// These paths have no usable file name, so there is no stem to fall back on.
TEST(TagReading, PathsWithoutLastComponentAreUnknown) {
  for (const char* p : {"/", "", "/music/..", "..", "."}) {
    Track t = read_track_metadata(p);
    EXPECT_EQ(t.name, "Unknown") << p;
    EXPECT_EQ(t.path, p);
  }
  // A trailing slash is ignored: the last component is a.b and its stem is a.
  EXPECT_EQ(read_track_metadata("/music/a.b/").name, "a");
}

// Reads in a worker so that a read that blocks fails the test instead of hanging it.
Track read_with_deadline(const fs::path& p, const fs::path& fifo_to_release) {
  // The async policy forces a thread of its own; a deferred task would not run during wait_for and
  // would never be ready. The path is copied so that the worker does not depend on the caller's
  // reference.
  auto fut = std::async(std::launch::async, [p] { return read_track_metadata(p.string()); });
  if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "reading blocked on a FIFO";
    // Opening the write end wakes a reader blocked in open(), and closing it gives that reader end
    // of file, so the worker can finish and get() below can return. O_NONBLOCK makes this open
    // fail at once when no reader is waiting, so it cannot block either.
    int fd = ::open(fifo_to_release.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return fut.get();
}

TEST(TagReading, FifosNamedLikeAudioOrLyricsReturnAtOnce) {
  fs::path dir = scratch_dir();
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  // The audio path itself is the FIFO here; further down the audio is real and only the lyrics
  // file is one.
  Track t = read_with_deadline(dir / "pipe.mp3", dir / "pipe.mp3");
  EXPECT_EQ(t.name, "pipe");
  EXPECT_FALSE(t.duration || t.lyrics);

  make_audio("flac", dir / "song.flac");
  ASSERT_EQ(::mkfifo((dir / "song.lrc").c_str(), 0600), 0);
  t = read_with_deadline(dir / "song.flac", dir / "song.lrc");
  EXPECT_EQ(t.duration, 1u);
  EXPECT_FALSE(t.lyrics);
}

TEST(TagReading, PickLyricsOrders) {
  using V = std::vector<std::string>;
  EXPECT_FALSE(pick_lyrics({}, LyricOrder::LongestFirst));
  // abc and xyz tie at three bytes, and the earlier one is kept.
  EXPECT_EQ(pick_lyrics(V{"ab", "abc", "xyz"}, LyricOrder::LongestFirst), "abc");
  // The timed text wins with 8 bytes against 17; with LongestFirst the same input goes the other
  // way.
  EXPECT_EQ(pick_lyrics(V{"long untimed text", "[01:00]a"}, LyricOrder::TimedThenLongest), "[01:00]a");
  EXPECT_EQ(pick_lyrics(V{"long untimed text", "[01:00]a"}, LyricOrder::LongestFirst), "long untimed text");
  // When both are timed, length decides again: 9 bytes beat 8.
  EXPECT_EQ(pick_lyrics(V{"[00:01]a", "[00:01]bb"}, LyricOrder::TimedThenLongest), "[00:01]bb");
}

}  // namespace
}  // namespace md::testing
