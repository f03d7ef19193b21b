/*
 * Checks how playlists are read and written, mostly through the load_m3u and save_m3u commands and
 * in places by calling the parsers directly. Despite its name, load_m3u also reads PLS files and
 * cue sheets, picked by the file's extension, and treats a name without one as M3U. The tests
 * build small folders of real or empty audio files, write a playlist beside them and compare the
 * returned tracks column by column through field(). The saving tests compare the written text byte
 * for byte, and use a hook in the save to cut it short.
 */
#include <clocale>
#include <cstdlib>

#include <sys/stat.h>

#include "fixtures.h"
#include "metadata/atomic_file.h"
#include "metadata/file_io.h"
#include "metadata/playlist.h"
#include "metadata/playlist_parse.h"
#include "tag_helpers.h"

namespace md::testing {
namespace {

using nlohmann::json;

// Turns one column of the track list into text so that it compares with a plain list. Numbers keep
// their JSON form, so 0.0 and 0 differ, and null gets a mark that no test uses as a real value.
std::vector<std::string> field(const json& tracks, const char* key) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t[key].is_null() ? "<null>" : t[key].is_string() ? t[key].get<std::string>() : t[key].dump());
  return out;
}

// A failed call is recorded and gives an empty array, so the checks that follow still run and
// report.
json load(Commands& c, const fs::path& p) {
  auto r = c.call("load_m3u", {{"path", p.string()}});
  EXPECT_TRUE(r.ok) << r.text;
  return r.ok ? r.json() : json::array();
}

// Of the entries, only the two songs are kept. The web address, the text file, the folder and the
// blank lines are dropped without an error, and the song listed twice appears twice.
TEST(M3u, ReadsResolvableSupportedFilesInOrder) {
  fs::path dir = scratch_dir();
  make_audio("mp3", dir / "music" / "a.mp3");
  tags::id3(dir / "music" / "a.mp3", {tags::text("TIT2", "From Tag")});
  make_audio("flac", dir / "up.flac");
  write_file(dir / "lists" / "notes.txt", "x");
  // A folder whose name ends like a song: the extension alone must not be enough.
  fs::create_directories(dir / "lists" / "sub.mp3");
  fs::create_directories(dir / "lists");
  const std::string body =
      "#EXTM3U\n#EXTINF:123,Artist - Title\n../music/a.mp3\n  http://example.com/x.mp3\nnotes.txt\nsub.mp3\n\n"
      "   \n" + (dir / "up.flac").string() + "\n../music/a.mp3";
  write_file(dir / "lists" / "p.m3u", body);
  Commands c;
  json tracks = load(c, dir / "lists" / "p.m3u");
  // The entry is joined to the playlist's folder as it stands: the ".." stays in the path and is
  // not folded away.
  EXPECT_EQ(field(tracks, "path"), (std::vector<std::string>{(dir / "lists/../music/a.mp3").string(),
                                                              (dir / "up.flac").string(),
                                                              (dir / "lists/../music/a.mp3").string()}));
  // The title comes from the tag where there is one, else from the file name without its
  // extension: up.flac gives "up".
  EXPECT_EQ(field(tracks, "name"), (std::vector<std::string>{"From Tag", "up", "From Tag"}));

  // CRLF line ends read exactly as LF; .m3u8 and a name without extension use this reader.
  std::string crlf;
  for (char ch : body) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  write_file(dir / "lists" / "crlf.m3u8", crlf);
  write_file(dir / "lists" / "noext", body);
  // Compares the complete JSON of all tracks, so a stray carriage return in a path or a title
  // would show.
  EXPECT_EQ(load(c, dir / "lists" / "crlf.m3u8"), tracks);
  EXPECT_EQ(load(c, dir / "lists" / "noext"), tracks);
}

// The mark is not stripped, so it belongs to the first line. In bom.m3u that line names no
// existing file and only the second a.mp3 is left; in bom2.m3u the header no longer starts with #
// and is an entry that finds no file.
TEST(M3u, AByteOrderMarkMakesTheFirstLineAnEntry) {
  fs::path dir = scratch_dir();
  write_file(dir / "a.mp3", "");
  write_file(dir / "bom.m3u", "\xef\xbb\xbf" "a.mp3\na.mp3\n");
  write_file(dir / "bom2.m3u", "\xef\xbb\xbf#EXTM3U\na.mp3\n");
  Commands c;
  EXPECT_EQ(load(c, dir / "bom.m3u").size(), 1u);
  EXPECT_EQ(load(c, dir / "bom2.m3u").size(), 1u);
  EXPECT_EQ(m3u_entries("\xef\xbb\xbf#EXTM3U\na.mp3"), (std::vector<std::string>{"\xef\xbb\xbf#EXTM3U", "a.mp3"}));
}

// The byte E9 opens a three-byte sequence in UTF-8, but a full stop follows it, so the text is
// refused as a whole instead of losing one line.
TEST(M3u, UnreadablePlaylistsFailWithTheReadError) {
  fs::path dir = scratch_dir();
  write_file(dir / "latin1.m3u", "caf\xe9.mp3\n");
  Commands c;
  EXPECT_EQ(c.call("load_m3u", {{"path", (dir / "latin1.m3u").string()}}).text, "stream did not contain valid UTF-8");
  auto r = c.call("load_m3u", {{"path", (dir / "none.m3u").string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "No such file or directory");
}

// Entries come out in the order of their numbers, not of their lines. Numbers are compared by
// value, so File05 replaces File5, and +7 counts as 7. "File3 " with a space is no valid key, "
// a.mp3" with a leading space finds no file, Title9 has no file, and 4294967296 is one more than
// 32 bits can hold.
TEST(Pls, NumbersTitlesAndKeys) {
  fs::path dir = scratch_dir();
  for (const char* n : {"a.mp3", "b.mp3", "c.mp3", "x.mp3"}) write_file(dir / n, "");
  write_file(dir / "notes.txt", "");
  write_file(dir / "list.PLS",
             "[playlist]\r\nNumberOfEntries=4\r\nFile2=b.mp3\r\nFile1=a.mp3\r\nTitle1=\r\nFile3 = c.mp3\r\n"
             "File4= a.mp3\r\nFile5=x.mp3\r\nFile05=notes.txt\r\nFILE+7=c.mp3\r\nTitle7=Seven=7\r\nTitle9=orphan\r\n"
             "File4294967296=a.mp3\r\nFilex=a.mp3\r\nLength1=3\r\n");
  Commands c;
  json tracks = load(c, dir / "list.PLS");
  // An empty Title1 is still a title and gives an empty name, and only the first equals sign
  // splits a line, hence "Seven=7". Unlike M3U, a file of an unsupported kind is kept: notes.txt
  // is entry 5.
  EXPECT_EQ(field(tracks, "name"), (std::vector<std::string>{"", "b", "notes", "Seven=7"}));
  EXPECT_EQ(tracks[2]["path"], (dir / "notes.txt").string());

  // Keys match in any letter case, so file1 is the same entry as File1.
  auto entries = pls_entries("File1= a.mp3\nfile1=b.mp3 \ntitle1=T");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file, "b.mp3");  // the later line wins; trailing space trimmed with the line
  EXPECT_EQ(entries[0].title, "T");
}

// One sheet and the columns expected from it, one value per track. Times are the JSON text that
// field() gives, with <null> for a missing one.
struct CueCase {
  const char* what;
  std::string sheet;
  std::vector<std::string> names, artists, albums, starts, ends, durations;
};

// Each case writes its sheet over the same sheet.cue and loads it. The album is 240 s long so that
// index times can lie well inside it; the other two files last 1 s.
TEST(Cue, SheetRules) {
  fs::path dir = scratch_dir();
  make_audio("flac", dir / "album.flac", 240);
  // These tags must not turn up in the results: the cases below expect null where the sheet itself
  // names no performer or title.
  tags::flac(dir / "album.flac", [](TagLib::FLAC::File& f) {
    f.xiphComment(true)->addField("ARTIST", "Tagged Artist");
    f.xiphComment()->addField("ALBUM", "Tagged Album");
  });
  make_audio("mp3", dir / "a.mp3");
  make_audio("flac", dir / "b.flac");
  const std::string N = "<null>";
  // Times are minutes:seconds:frames with 75 frames to the second, so 03:30:37 is 210 + 37/75 =
  // 210.4933. A track ends where the next one in the same file starts, and has no end when it is
  // the last of its file. The last track's length is taken from whole seconds, 240 - 210 = 30,
  // where cutting down 29.5 would give 29. An index before any TRACK line makes track 0. The time
  // 1:2 lacks a part and reads as 0, while in 00:10:xx only the frames do.
  const std::vector<CueCase> cases = {
      {"one file, two tracks",
       "FILE \"album.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 03:30:37\n",
       {"Track 1", "Track 2"}, {N, N}, {N, N}, {"0.0", "210.49333333333334"}, {"210.49333333333334", N}, {"210", "30"}},
      {"one file per track", "FILE a.mp3 MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"b.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       {"Track 1", "Track 2"}, {N, N}, {N, N}, {"0.0", "0.0"}, {N, N}, {"1", "1"}},
      {"sheet performer and title, track titles, quotes",
       "PERFORMER \"Band\"\nTITLE   \"\"Record\"\"  \nFILE \"album.flac\" WAVE\nINDEX 01 00:00:00\nTRACK 01 AUDIO\n"
       "TITLE \"  spaced  \"\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nPERFORMER Solo\nINDEX 01 00:02:00\n",
       {"Track 0", "  spaced  ", "Track 2"}, {"Band", "Band", "Solo"}, {"Record", "Record", "Record"},
       {"0.0", "1.0", "2.0"}, {"1.0", "2.0", N}, {"1", "1", "238"}},
      {"time forms and keywords that do not count",
       "FILE \"album.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 1:2\nTRACK 02 AUDIO\nINDEX 1 00:05:00\nindex 01 00:05:00\n"
       "INDEX\t01 00:05:00\nINDEX 00 00:06:00\nINDEX 01 00:10:xx\nREM INDEX 01 00:20:00\n",
       {"Track 1", "Track 2"}, {N, N}, {N, N}, {"0.0", "10.0"}, {"10.0", N}, {"10", "230"}},
      {"a last index beyond the file's end", "FILE \"b.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 05:00:00\n",
       {"Track 1"}, {N}, {N}, {"300.0"}, {N}, {"0"}},
      {"a missing file drops its line without closing the previous track",
       "FILE \"album.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"missing.flac\" WAVE\nTRACK 02 AUDIO\n"
       "INDEX 01 00:10:00\nFILE \"album.flac\" WAVE\nTRACK 03 AUDIO\nINDEX 01 01:00:00\n",
       {"Track 1", "Track 3"}, {N, N}, {N, N}, {"0.0", "60.0"}, {"60.0", N}, {"60", "180"}},
      {"an unterminated quote stays part of the file word", "FILE \"b.flac WAVE\nTRACK 01\nINDEX 01 00:00:00\n",
       {}, {}, {}, {}, {}, {}},
  };
  Commands c;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(dir / "sheet.cue", k.sheet);
    json tracks = load(c, dir / "sheet.cue");
    EXPECT_EQ(field(tracks, "name"), k.names);
    EXPECT_EQ(field(tracks, "artist"), k.artists);
    EXPECT_EQ(field(tracks, "album"), k.albums);
    EXPECT_EQ(field(tracks, "startTime"), k.starts);
    EXPECT_EQ(field(tracks, "endTime"), k.ends);
    EXPECT_EQ(field(tracks, "duration"), k.durations);
  }
}

// A decimal-comma locale, made from the system's locale sources into the build tree.
bool use_decimal_comma_locale() {
  // Kept in the build tree, not in a scratch folder, so the locale is made once and used again by
  // later runs.
  fs::path dir = fs::path(MD_TEST_WORK_DIR) / "locales";
  fs::create_directories(dir);
  if (!fs::exists(dir / "de_DE.UTF-8")) {
    std::string tmp = "de_DE.UTF-8.tmp" + std::to_string(::getpid());
    // The result is not looked at here: if the locale could not be made, setlocale below returns
    // null and the caller's ASSERT reports it.
    run_capture("localedef -i de_DE -f UTF-8 " + quote((dir / tmp).string()) + " 2>&1");
    std::error_code ec;
    // Moving onto a folder that another process has filled in the meantime fails. The error code
    // keeps that from throwing, and the locale already there serves as well.
    fs::rename(dir / tmp, dir / "de_DE.UTF-8", ec);
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  // The path had to be set first, since setlocale looks there. The decimal point is checked too,
  // so that the test cannot pass under a locale that writes numbers with a full stop.
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::localeconv()->decimal_point[0] == ',';
}

// In this locale a reader that follows it would stop at the full stop in 30.5 and accept 40,5.
// Expected is the opposite: 03:30.5:37 is 180 + 30.5 + 37/75 = 210.9933, and the seconds in
// 03:40,5:00 do not read and count as 0, which leaves 180.
TEST(Cue, NumbersReadTheSameUnderADecimalCommaLocale) {
  fs::path dir = scratch_dir();
  make_audio("flac", dir / "album.flac", 240);
  write_file(dir / "s.cue", "FILE \"album.flac\" WAVE\nTRACK 01\nINDEX 01 00:00:00\nTRACK 02\nINDEX 01 03:30.5:37\n"
                            "TRACK 03\nINDEX 01 03:40,5:00\n");
  ASSERT_TRUE(use_decimal_comma_locale()) << "could not make the de_DE.UTF-8 locale";
  Commands c;
  json tracks = load(c, dir / "s.cue");
  // Set back before the checks, so that neither they nor later tests in this process run under the
  // changed locale.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(field(tracks, "startTime"), (std::vector<std::string>{"0.0", "210.99333333333334", "180.0"}));
  EXPECT_EQ(field(tracks, "endTime"), (std::vector<std::string>{"210.99333333333334", "180.0", "<null>"}));
  // The second track ends at 180, before its start at 210.99, and gets length 0 instead of a
  // negative one wrapped round to a huge number.
  EXPECT_EQ(field(tracks, "duration"), (std::vector<std::string>{"210", "0", "60"}));
}

// Fractions are cut off, negative values and NaN become 0, and a value too large for 64 bits
// becomes the largest one. In cue_time the frames may reach 75: 1e1:0:75 is 10 minutes plus 75/75
// s, so 601. Unreadable parts count as 0, and a time without exactly three parts is 0.
TEST(Cue, WholeSeconds) {
  EXPECT_EQ(whole_seconds(-1.0), 0u);
  EXPECT_EQ(whole_seconds(std::nan("")), 0u);
  EXPECT_EQ(whole_seconds(2.999), 2u);
  EXPECT_EQ(whole_seconds(1e30), UINT64_MAX);
  EXPECT_EQ(cue_time("1e1:0:75"), 601.0);
  EXPECT_EQ(cue_time("a:b:c"), 0.0);
  EXPECT_EQ(cue_time("1:2:3:4"), 0.0);
}

// Absolute paths are rewritten relative to the playlist's folder, climbing with ".." where needed:
// a song in Music seen from Lists becomes ../Music/b.mp3. A path that is already relative is
// written unchanged.
TEST(SaveM3u, WritesPathsRelativeToThePlaylistFolder) {
  fs::path dir = scratch_dir();
  fs::create_directories(dir / "Lists");
  const std::string list = (dir / "Lists" / "mix.m3u").string();
  // Two segments of one file, as a cue sheet gives them. M3U has no place for their times, so they
  // are saved as two equal lines.
  Track seg1{.path = (dir / "Music" / "album.flac").string(), .name = "1"};
  seg1.start_time = 0;
  seg1.end_time = 10;
  Track seg2{.path = seg1.path, .name = "2"};
  seg2.start_time = 10;
  json tracks = json::array();
  for (const Track& t : {Track{.path = (dir / "Lists" / "a.mp3").string(), .name = "a"},
                         Track{.path = (dir / "Music" / "b.mp3").string(), .name = "b"},
                         Track{.path = (dir / "c.mp3").string(), .name = "c"}, Track{.path = "rel/d.mp3", .name = "d"},
                         seg1, seg2})
    tracks.push_back(json::parse(track_to_json(t).dump()));
  Commands c;
  auto r = c.call("save_m3u", {{"path", list}, {"tracks", tracks}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(read_file(list), "#EXTM3U\na.mp3\n../Music/b.mp3\n../c.mp3\nrel/d.mp3\n../Music/album.flac\n../Music/album.flac\n");

  // An empty list is a valid save: it replaces the old entries and leaves the header alone.
  ASSERT_TRUE(c.call("save_m3u", {{"path", list}, {"tracks", json::array()}}).ok);
  EXPECT_EQ(read_file(list), "#EXTM3U\n");
  // With no folder in the playlist's own path there is nothing to be relative to, so the absolute
  // path stays.
  EXPECT_EQ(m3u_text("mix.m3u", {Track{.path = "/abs/x.mp3", .name = ""}, Track{.path = "y.mp3", .name = ""}}),
            "#EXTM3U\n/abs/x.mp3\ny.mp3\n");
}

TEST(SaveM3u, AFailedSaveKeepsTheOldPlaylist) {
  fs::path dir = scratch_dir();
  const fs::path list = dir / "keep.m3u";
  write_file(list, "#EXTM3U\nold.mp3\n");
  ::chmod(list.c_str(), 0640);
  json one = json::array({json::parse(track_to_json(Track{.path = (dir / "new.mp3").string(), .name = "n"}).dump())});
  Commands c;

  // The hook throws at the first step the save reports, before the old file has been replaced. It
  // is shared by all saves in the process, so it must be cleared before the next one.
  set_replace_hook([](SaveStep, const std::string&) { throw FileError("interrupted before the rename"); });
  auto r = c.call("save_m3u", {{"path", list.string()}, {"tracks", one}});
  set_replace_hook(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "interrupted before the rename");
  EXPECT_EQ(read_file(list), "#EXTM3U\nold.mp3\n");
  // The folder holds one entry, the playlist, so a working file left beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file was left";

  ASSERT_TRUE(c.call("save_m3u", {{"path", list.string()}, {"tracks", one}}).ok);
  EXPECT_EQ(read_file(list), "#EXTM3U\nnew.mp3\n");
  // The new content carries over the mode set above with chmod, not the default of a newly made
  // file.
  EXPECT_EQ(fs::status(list).permissions(), fs::perms(0640));

  fs::create_directories(dir / "folder.m3u");
  EXPECT_EQ(c.call("save_m3u", {{"path", (dir / "folder.m3u").string()}, {"tracks", one}}).text, "Is a directory");
  EXPECT_EQ(c.call("save_m3u", {{"path", (dir / "no" / "x.m3u").string()}, {"tracks", one}}).text,
            "No such file or directory");
  // The track lacks its name, and the message has to say which argument and which field are wrong.
  EXPECT_EQ(c.call("save_m3u", {{"path", list.string()}, {"tracks", json::array({json::object({{"path", "p"}})})}}).text,
            "invalid args `tracks` for command `save_m3u`: missing field `name`");
}

// The save must write to the link's target. Replacing the name it was given would turn the link
// into a plain file and leave real.m3u with its old content.
TEST(SaveM3u, WritesThroughALinkToThePlaylist) {
  fs::path dir = scratch_dir();
  write_file(dir / "real.m3u", "#EXTM3U\n");
  fs::create_symlink(dir / "real.m3u", dir / "link.m3u");
  Commands c;
  ASSERT_TRUE(c.call("save_m3u", {{"path", (dir / "link.m3u").string()},
                                  {"tracks", json::array({json::object({{"path", (dir / "s.mp3").string()}, {"name", "s"}})})}})
                  .ok);
  EXPECT_TRUE(fs::is_symlink(dir / "link.m3u"));
  EXPECT_EQ(read_file(dir / "real.m3u"), "#EXTM3U\ns.mp3\n");
}

}  // namespace
}  // namespace md::testing
