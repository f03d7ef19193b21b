/*
 * Checks the save_track_metadata command by calling it on files made for each test and reading the
 * result back with TagLib, probe_tags, read_track_metadata or raw bytes. update_json builds the
 * update, save sends it, and the CallResult tells success and carries the result or error text. A
 * successful save must keep unrelated frames, other pictures and the audio, and emit one
 * metadata-updated event; a failed one must leave the file's bytes and the event list as they
 * were. EdgeCases applies the common rules to the rows of write_cases before each row's own check.
 */
#include <sys/stat.h>

#include "fixtures.h"
#include "metadata/atomic_file.h"
#include "metadata/file_io.h"
#include "metadata/tag_reader.h"
#include "tag_helpers.h"

namespace md::testing {
namespace {

using namespace tags;
using nlohmann::json;
using Pic = ID3v2::AttachedPictureFrame;

// Builds the update through track_to_json, so it has the same fields as the record that comes back
// in the event. An argument left out or given as {} stands for none, which differs from an empty
// string: none for the artist keeps the old one, while an empty name writes an empty title.
json update_json(const std::string& path, const std::string& name, std::optional<std::string> artist = {},
                 std::optional<std::string> album = {}, std::optional<std::string> lyrics = {},
                 std::optional<std::string> cover = {}) {
  Track t{.path = path, .name = name, .artist = artist, .album = album, .cover = cover, .lyrics = lyrics};
  return json::parse(track_to_json(t).dump());
}

CallResult save(Commands& c, const fs::path& p, const json& update) {
  return c.call("save_track_metadata", {{"path", p.string()}, {"update", update}});
}

// Holds copies, because the frames they come from are deleted with the MPEG::File that
// id3_pictures opens.
struct PictureInfo {
  int type;
  std::string mime, description;
  ByteVector data;
};
std::vector<PictureInfo> id3_pictures(const fs::path& p) {
  MPEG::File f(p.c_str());
  std::vector<PictureInfo> out;
  if (!f.hasID3v2Tag()) return out;
  // The pictures come out in the tag's frame order, which the tests rely on when they index the
  // result.
  for (auto* fr : f.ID3v2Tag()->frameListMap()["APIC"]) {
    auto* a = static_cast<Pic*>(fr);
    out.push_back({a->type(), a->mimeType().to8Bit(true), a->description().to8Bit(true), a->picture()});
  }
  return out;
}

// Returns the text of the first frame with this id. The markers for a missing tag and a missing
// frame keep those apart from a frame whose text is empty, which gives an empty string.
std::string id3_frame_text(const fs::path& p, const char* id) {
  MPEG::File f(p.c_str());
  if (!f.hasID3v2Tag()) return "<no tag>";
  const auto& l = f.ID3v2Tag()->frameListMap()[id];
  return l.isEmpty() ? "<none>" : l.front()->toString().to8Bit(true);
}

TEST(TagWriting, Mp3KeepsItsOtherFramesItsId3v1TagAndItsAudio) {
  fs::path dir = scratch_dir();
  fs::path f = dir / "keep.mp3";
  make_audio("mp3", f);
  const auto back = picture_bytes(300, 2), artist_pic = picture_bytes(200, 3), front = picture_bytes(100, 4);
  auto* txxx = new ID3v2::UserTextIdentificationFrame(String::UTF8);
  txxx->setDescription("MOOD");
  txxx->setText("calm");
  // Written as ID3v2.3 so that the move to 2.4 can be seen. The front cover comes last among the
  // pictures, so its replacement turning up first shows a change of order.
  id3(f,
      {text("TIT2", "Old"), text("TPE1", "Old Artist"), text("TCON", "Jazz"), text("TRCK", "7"), txxx,
       comment("note", "keep me"), apic("image/jpeg", Pic::BackCover, back), apic("image/png", Pic::Artist, artist_pic),
       apic("image/jpeg", Pic::FrontCover, front)},
      3);
  id3v1(f, "V1 Title", "V1 Artist");
  // Taken after both tags are written, so the last 128 bytes are the ID3v1 tag.
  const std::string before = read_file(f);
  ASSERT_EQ(before[3], 3);  // an ID3v2.3 tag
  const std::string md5 = audio_md5(f);
  // Two empty hashes would compare equal later, so the test stops here if none was obtained.
  ASSERT_FALSE(md5.empty());

  const auto cover = picture_bytes(500, 9);
  Commands c;
  auto r = save(c, f, update_json(f.string(), "New", "New Artist", "New Album", "[00:01]la", data_url("image/png", cover)));
  ASSERT_TRUE(r.ok) << r.text;

  const std::string after = read_file(f);
  EXPECT_EQ(after.substr(0, 3), "ID3");
  EXPECT_EQ(after[3], 4) << "written as ID3v2.4";
  // Byte 5 of the ID3v2 header holds the flags, and its top bit marks unsynchronisation.
  EXPECT_EQ(after[5] & 0x80, 0) << "no unsynchronisation";
  EXPECT_EQ(after.substr(after.size() - 128), before.substr(before.size() - 128)) << "the ID3v1 tag moved or changed";
  EXPECT_EQ(audio_md5(f), md5);

  auto tags = probe_tags(f);
  EXPECT_EQ(tags["title"], "New");
  EXPECT_EQ(tags["artist"], "New Artist");
  EXPECT_EQ(tags["album"], "New Album");
  EXPECT_EQ(tags["genre"], "Jazz");
  EXPECT_EQ(tags["track"], "7");
  EXPECT_EQ(tags["mood"], "calm");
  EXPECT_EQ(id3_frame_text(f, "COMM"), "keep me");
  EXPECT_EQ(id3_frame_text(f, "USLT"), "[00:01]la");

  auto pics = id3_pictures(f);
  // Three pictures went in and three come out: the new front cover takes the place of the old one
  // and moves to the start, while the back cover and the artist picture keep their order.
  ASSERT_EQ(pics.size(), 3u);
  EXPECT_EQ(pics[0].type, Pic::FrontCover);
  EXPECT_EQ(pics[0].mime, "image/png");
  EXPECT_EQ(pics[0].description, "Cover");
  EXPECT_EQ(pics[0].data, bytes(cover));
  EXPECT_EQ(pics[1].type, Pic::BackCover);
  EXPECT_EQ(pics[1].data, bytes(back));
  EXPECT_EQ(pics[2].type, Pic::Artist);
  EXPECT_EQ(read_track_metadata(f.string()).cover, data_url("image/png", cover));

  MPEG::File check(f.c_str());
  ASSERT_TRUE(check.hasID3v1Tag());
  EXPECT_EQ(check.ID3v1Tag()->title(), "V1 Title");
}

TEST(TagWriting, FlacKeepsItsBackCoverAndAudio) {
  fs::path dir = scratch_dir();
  fs::path f = dir / "a.flac";
  make_audio("flac", f);
  const auto back = picture_bytes(300, 2), front = picture_bytes(100, 4), cover = picture_bytes(400, 5);
  flac(f, [&](FLAC::File& fl) {
    fl.xiphComment(true)->addField("GENRE", "Folk");
    fl.addPicture(flac_picture("image/jpeg", FLAC::Picture::BackCover, back));
    fl.addPicture(flac_picture("image/jpeg", FLAC::Picture::FrontCover, front));
  });
  const std::string md5 = audio_md5(f);
  Commands c;
  auto r = save(c, f, update_json(f.string(), "T", "A", std::nullopt, "words", data_url("image/jpeg", cover)));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(audio_md5(f), md5);
  auto tags = probe_tags(f);
  EXPECT_EQ(tags["title"], "T");
  EXPECT_EQ(tags["artist"], "A");
  EXPECT_EQ(tags["genre"], "Folk");
  EXPECT_EQ(tags["lyrics"], "words");
  // The pictures in the list belong to this file object, so it has to outlive the checks on them.
  FLAC::File fl(f.c_str());
  auto pics = fl.pictureList();
  // The back cover was added first but now follows the new front cover, and the old front cover is
  // gone.
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0]->type(), FLAC::Picture::FrontCover);
  EXPECT_EQ(pics[0]->data(), bytes(cover));
  EXPECT_EQ(pics[1]->type(), FLAC::Picture::BackCover);
  EXPECT_EQ(pics[1]->data(), bytes(back));
  EXPECT_EQ(read_track_metadata(f.string()).cover, data_url("image/jpeg", cover));
}

// Throws from the replace hook once the temporary copy is ready and expects no trace of the save:
// the same audio file, the same lyrics file, no event and no temporary file.
TEST(TagWriting, AnInterruptedSaveLeavesTheOriginalIntact) {
  fs::path dir = scratch_dir();
  for (const char* kind : {"mp3", "flac"}) {
    SCOPED_TRACE(kind);
    fs::path f = dir / (std::string("i.") + kind);
    make_audio(kind, f);
    write_file(dir / "i.lrc", "old lyrics");
    const std::string before = read_file(f);
    std::string seen_temp;
    set_replace_hook([&](SaveStep step, const std::string& temp) {
      EXPECT_EQ(step, SaveStep::Ready);
      seen_temp = temp;
      // The copy is complete and carries the new title when the save is cut off.
      EXPECT_NE(read_file(temp), before);
      throw FileError("power failure");
    });
    Commands c;
    auto r = save(c, f, update_json(f.string(), "Lost", "Nobody", std::nullopt, "new"));
    // Cleared at once, since the hook refers to locals of this loop pass and must not run in later
    // saves.
    set_replace_hook(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "power failure");
    EXPECT_EQ(read_file(f), before);
    // Shows that the hook ran and was given a path.
    EXPECT_FALSE(seen_temp.empty());
    EXPECT_EQ(read_file(dir / "i.lrc"), "old lyrics");
    EXPECT_TRUE(c.events().empty());
    fs::remove(f);
  }
  // Each pass removes its audio file and reuses i.lrc, so one entry must remain; a second would be
  // a leftover temporary copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// One row of the table. update is a function because the path is known only once the scratch
// folder exists. ok is the expected outcome, and check runs after failures as well as successes.
struct WriteCase {
  const char* what;
  const char* file;
  const char* kind;
  std::function<void(const fs::path& dir, const fs::path& f)> setup;
  std::function<json(const fs::path& f)> update;
  bool ok;
  std::function<void(const fs::path& dir, const fs::path& f, const CallResult& r)> check;
};

std::vector<WriteCase> write_cases() {
  // Static, so the lambdas can use them without capturing and they stay alive after the function
  // returns.
  static const auto old_cover = picture_bytes(120, 7);
  static const auto back = picture_bytes(90, 8);
  return {
      {"an artist of none leaves the file's artist", "a.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {text("TPE1", "Kept")}); },
       [](auto& f) { return update_json(f.string(), "N"); }, true,
       [](auto&, auto& f, auto&) { EXPECT_EQ(id3_frame_text(f, "TPE1"), "Kept"); }},
      {"lyrics of none keep the tag's lyrics and empty the lyrics file", "a.mp3", "mp3",
       [](auto& d, auto& f) {
         id3(f, {uslt("tag words")});
         write_file(d / "a.lrc", "file words");
       },
       [](auto& f) { return update_json(f.string(), "N"); }, true,
       [](auto& d, auto& f, auto&) {
         // None works differently in the two places: the tag keeps its lyrics, while the existing
         // lyrics file is emptied.
         EXPECT_EQ(id3_frame_text(f, "USLT"), "tag words");
         EXPECT_EQ(read_file(d / "a.lrc"), "");
       }},
      {"lyrics rewrite an existing lyrics file and create none", "a.mp3", "mp3",
       [](auto& d, auto&) { write_file(d / "a.lrc", "old"); },
       [](auto& f) { return update_json(f.string(), "N", {}, {}, "[00:02]new"); }, true,
       [](auto& d, auto&, auto&) {
         EXPECT_EQ(read_file(d / "a.lrc"), "[00:02]new");
         // The two entries are the audio and its lyrics file, so no temporary copy is left behind.
         EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 2);
       }},
      {"a lyrics file that is not UTF-8 is left alone", "a.mp3", "mp3",
       [](auto& d, auto&) { write_file(d / "a.lrc", "\xff\xfe l\x00"); },
       [](auto& f) { return update_json(f.string(), "N", {}, {}, "new"); }, true,
       [](auto& d, auto&, auto&) { EXPECT_EQ(read_file(d / "a.lrc"), "\xff\xfe l\x00"); }},
      {"an empty name writes an empty title", "a.mp3", "mp3", [](auto&, auto& f) { id3(f, {text("TIT2", "Old")}); },
       [](auto& f) { return update_json(f.string(), ""); }, true,
       [](auto&, auto& f, auto&) {
         // An empty result means that the frame is there with no text; a removed frame would give
         // the marker for a missing one.
         EXPECT_EQ(id3_frame_text(f, "TIT2"), "");
         EXPECT_EQ(read_track_metadata(f.string()).name, "");
       }},
      {"covers that do not decode leave the pictures", "a.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {apic("image/jpeg", Pic::FrontCover, old_cover)}); },
       [](auto& f) { return update_json(f.string(), "N", {}, {}, {}, "data:image/png;base64,AAE"); }, true,
       [](auto&, auto& f, const CallResult&) {
         // The payload AAE is three base64 characters without padding. The save still succeeds and
         // only the cover is passed over.
         auto pics = id3_pictures(f);
         ASSERT_EQ(pics.size(), 1u);
         EXPECT_EQ(pics[0].data, bytes(old_cover));
       }},
      {"a webp cover is written as image/jpeg", "a.mp3", "mp3", nullptr,
       [](auto& f) { return update_json(f.string(), "N", {}, {}, {}, data_url("image/webp", {1, 2, 3})); }, true,
       [](auto&, auto& f, auto&) {
         auto pics = id3_pictures(f);
         ASSERT_EQ(pics.size(), 1u);
         EXPECT_EQ(pics[0].mime, "image/jpeg");
       }},
      {"a cover the file already has changes no picture", "a.mp3", "mp3",
       [](auto&, auto& f) { id3(f, {apic("image/jpeg", Pic::BackCover, back), apic("image/jpeg", Pic::FrontCover, old_cover)}); },
       [](auto& f) { return update_json(f.string(), "N", {}, {}, {}, data_url("image/jpeg", back)); }, true,
       [](auto&, auto& f, auto&) {
         // The new cover equals the back cover, not the front one, and that match is enough to
         // leave both pictures and their order as they were.
         auto pics = id3_pictures(f);
         ASSERT_EQ(pics.size(), 2u);
         EXPECT_EQ(pics[0].data, bytes(back));
         EXPECT_EQ(pics[1].data, bytes(old_cover));
       }},
      {"saving lyrics drops lyric-like comments only", "a.mp3", "mp3",
       [](auto&, auto& f) {
         // Four of the five count as lyric-like: one with two lines, one with LYRICS in its
         // description, one with a time stamp, and one described as Lyrics with empty text. The
         // first has only 9 bytes, so the 31-byte limit seen when reading does not spare a short
         // two-line comment here.
         id3(f, {comment("", "two\nlines"), comment("My LYRICS", "x"), comment("", "[00:01]t"), comment("note", "plain"),
                 comment("Lyrics", "")});
       },
       [](auto& f) { return update_json(f.string(), "N", {}, {}, "new"); }, true,
       [](auto&, auto& f, auto&) {
         MPEG::File m(f.c_str());
         const auto& comm = m.ID3v2Tag()->frameListMap()["COMM"];
         ASSERT_EQ(comm.size(), 1u);
         EXPECT_EQ(comm.front()->toString(), "plain");
       }},
      {"an MP3 without an ID3v2 tag gets a v2.4 tag", "a.mp3", "mp3", nullptr,
       [](auto& f) { return update_json(f.string(), "Fresh"); }, true,
       [](auto&, auto& f, auto&) {
         EXPECT_EQ(read_file(f).substr(0, 4), std::string("ID3\x04", 4));
         EXPECT_EQ(id3_frame_text(f, "TIT2"), "Fresh");
       }},
      {"an MP3 whose ID3v2 tag cannot be read is not overwritten", "a.mp3", "mp3",
       [](auto&, auto& f) {
         id3(f, {text("TIT2", "Old"), text("TPE1", "Band"), text("TALB", "Record")}, 3);
         std::string b = read_file(f);
         // Break the second frame's size so that it runs past the end of the tag.
         auto at = b.find("TPE1");
         // A frame header is the four-character id and then a four-byte size, so offset 4 is the
         // size's highest byte. In ID3v2.3 the size is a plain big-endian number, and 0x7f there
         // makes it more than two billion bytes.
         b[at + 4] = '\x7f';
         write_file(f, b);
       },
       [](auto& f) { return update_json(f.string(), "New"); }, false,
       [](auto&, auto&, const CallResult& r) {
         EXPECT_EQ(r.text, "The file's ID3v2 tag could not be read; the file was left unchanged");
       }},
      {".alac fails with the tag library's text", "a.alac", "alac", nullptr,
       [](auto& f) { return update_json(f.string(), "N"); }, false,
       [](auto&, auto&, const CallResult& r) { EXPECT_EQ(r.text, "Unsupported file type"); }},
      {"a folder fails in the writer", "folder.mp3", "", [](auto&, auto& f) { fs::create_directories(f); },
       [](auto& f) { return update_json(f.string(), "N"); }, false,
       [](auto&, auto&, const CallResult& r) { EXPECT_EQ(r.text, "Is a directory"); }},
      {"a missing file", "gone.mp3", "", nullptr, [](auto& f) { return update_json(f.string(), "N"); }, false,
       [](auto&, auto&, const CallResult& r) { EXPECT_EQ(r.text, "File not found"); }},
      {"a FIFO counts as no file", "pipe.mp3", "", [](auto&, auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       [](auto& f) { return update_json(f.string(), "N"); }, false,
       [](auto&, auto&, const CallResult& r) { EXPECT_EQ(r.text, "File not found"); }},
      {"a damaged FLAC file fails and stays", "bad.flac", "", [](auto&, auto& f) { write_file(f, "fLaC not really"); },
       [](auto& f) { return update_json(f.string(), "N"); }, false,
       [](auto&, auto& f, const CallResult& r) {
         EXPECT_EQ(r.text, "The file could not be read as FLAC audio");
         EXPECT_EQ(read_file(f), "fLaC not really");
       }},
      {"the permission bits stay", "p.flac", "flac", [](auto&, auto& f) { ::chmod(f.c_str(), 0604); },
       [](auto& f) { return update_json(f.string(), "N"); }, true,
       [](auto&, auto& f, auto&) { EXPECT_EQ(fs::status(f).permissions(), fs::perms(0604)); }},
  };
}

TEST(TagWriting, EdgeCases) {
  for (const auto& k : write_cases()) {
    SCOPED_TRACE(k.what);
    fs::path dir = scratch_dir();
    fs::path f = dir / k.file;
    if (*k.kind) make_audio(k.kind, f);
    if (k.setup) k.setup(dir, f);
    // Only a regular file is read: opening a FIFO for reading could block, and a folder has no
    // bytes to compare.
    const std::string before = fs::is_regular_file(f) ? read_file(f) : "";
    Commands c;
    json update = k.update(f);
    auto r = save(c, f, update);
    EXPECT_EQ(r.ok, k.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(r.text, "null");
      ASSERT_EQ(c.events().size(), 1u);
      EXPECT_EQ(c.events()[0].first, "metadata-updated");
      // update_json gives only fields of the record, so the event must equal the whole update.
      EXPECT_EQ(json::parse(c.events()[0].second), update);
    } else {
      EXPECT_TRUE(c.events().empty());
      if (fs::is_regular_file(f)) {
        EXPECT_EQ(read_file(f), before) << "a failed save changed the file";
      }
    }
    k.check(dir, f, r);
  }
}

TEST(TagWriting, EveryContainerRoundTrips) {
  const auto cover = picture_bytes(256, 6);
  // alac is left out, since saving to it fails with "Unsupported file type".
  for (const char* kind : {"mp3", "flac", "wav", "m4a", "ogg", "aac"}) {
    SCOPED_TRACE(kind);
    fs::path dir = scratch_dir();
    fs::path f = dir / (std::string("r.") + kind);
    make_audio(kind, f);
    const std::string md5 = audio_md5(f);
    Commands c;
    auto r = save(c, f, update_json(f.string(), "Name", "Artist", "Album", "Line one\nLine two", data_url("image/png", cover)));
    ASSERT_TRUE(r.ok) << r.text;
    Track t = read_track_metadata(f.string());
    EXPECT_EQ(t.name, "Name");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.lyrics, "Line one\nLine two");
    EXPECT_EQ(t.cover, data_url("image/png", cover));
    EXPECT_EQ(t.duration, 1u);
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_EQ(probe_tags(f)["title"], "Name");
  }
}

TEST(TagWriting, TheFileAtPathIsWrittenAndTheEventCarriesTheUpdatesPath) {
  fs::path dir = scratch_dir();
  make_audio("mp3", dir / "real.mp3");
  Commands c;
  // The update names a path other than the file made above; the save must go by its path argument,
  // and the event must still carry this one.
  json update = update_json("/elsewhere/other.mp3", "Moved");
  update["id"] = "row-1";  // the page's own key is not part of the record
  auto r = save(c, dir / "real.mp3", update);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(id3_frame_text(dir / "real.mp3", "TIT2"), "Moved");
  ASSERT_EQ(c.events().size(), 1u);
  EXPECT_EQ(json::parse(c.events()[0].second)["path"], "/elsewhere/other.mp3");
  // The event is built from the record's fields, not from the update as sent.
  EXPECT_FALSE(json::parse(c.events()[0].second).contains("id"));
}

}  // namespace
}  // namespace md::testing
