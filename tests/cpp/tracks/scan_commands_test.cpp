/*
 * Checks the scan, media, image, text and path commands as a caller sees them, through
 * Commands::call, whose result carries ok, the raw reply text and a JSON view of it. Most tests
 * build a scratch folder of small files and compare exact answers or exact error texts. The later
 * tests skip the command layer: scan_tracks_files turns paths into a file list, and read_tracks or
 * read_tracks_json reads it with a given number of threads. There the one-thread answer is the
 * baseline that more threads must match byte for byte. The last test also looks at which threads
 * do the reading and at what priority.
 */
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "fixtures.h"
#include "metadata/file_io.h"
#include "metadata/scan.h"
#include "tag_helpers.h"

namespace md::testing {
namespace {

using nlohmann::json;

// Keeps the order of the reply, so comparing the returned vector checks sorting and duplicates as
// well as content. A name that is not a string makes get throw.
std::vector<std::string> names_of(const json& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t["name"].get<std::string>());
  return out;
}
std::vector<std::string> paths_of(const json& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t["path"].get<std::string>());
  return out;
}

TEST(ScanDirectory, FailsWithNotDirectoryUnlessAFolder) {
  fs::path dir = scratch_dir();
  write_file(dir / "a.mp3", "");
  Commands c;
  // A regular file, a path that does not exist and an empty path must all give the same error.
  // Each element is written as a std::string so the braced list has one type to loop over.
  for (std::string p : {(dir / "a.mp3").string(), (dir / "missing").string(), std::string()}) {
    auto r = c.call("scan_directory", {{"path", p}});
    EXPECT_FALSE(r.ok) << p;
    EXPECT_EQ(r.text, "Not directory") << p;
  }
  fs::create_directories(dir / "empty");
  // The only track sits one level further down, so the expected empty list shows that subfolders
  // are not entered and that finding nothing still counts as success.
  fs::create_directories(dir / "onlysubs" / "sub");
  write_file(dir / "onlysubs" / "sub" / "x.mp3", "");
  for (auto p : {dir / "empty", dir / "onlysubs"}) {
    auto r = c.call("scan_directory", {{"path", p.string()}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "[]");
  }
  // Leaving the key out fails before any folder is looked at, with an argument error that differs
  // from the one for a bad path.
  auto r = c.call("scan_directory", json::object());
  EXPECT_EQ(r.text, "invalid args `path` for command `scan_directory`: command scan_directory missing required key path");
}

TEST(ScanDirectory, TakesSupportedRegularFilesOneLevelSorted) {
  fs::path dir = scratch_dir();
  make_audio("mp3", dir / "b.MP3");
  make_audio("flac", dir / "A.flac");
  make_audio("m4a", dir / "song.M4A");
  write_file(dir / "notes.txt", "x");
  // The whole name is a leading dot and letters, which is a name without an extension, so it is
  // left out. In song.mp3.txt only the last extension counts.
  write_file(dir / ".mp3", "");
  write_file(dir / "song.mp3.txt", "");
  // A folder with a supported extension must be neither listed as a track nor entered.
  fs::create_directories(dir / "sub.mp3");
  write_file(dir / "sub.mp3" / "inner.mp3", "");
  // Opening a pipe for reading blocks until a writer appears, and none ever does here, so a scan
  // that opened it would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
  write_file(dir / "bad\xff.mp3", "");  // not valid UTF-8: left out
  // A link to a regular file is listed under its own path, not its target's, while a link to
  // nothing is dropped without failing the scan.
  fs::create_symlink(dir / "A.flac", dir / "link.flac");
  fs::create_symlink(dir / "nowhere.flac", dir / "broken.flac");

  Commands c;
  auto r = c.call("scan_directory", {{"path", dir.string()}});
  ASSERT_TRUE(r.ok) << r.text;
  auto tracks = r.json();
  EXPECT_EQ(paths_of(tracks), (std::vector<std::string>{(dir / "A.flac").string(), (dir / "b.MP3").string(),
                                                         (dir / "link.flac").string(), (dir / "song.M4A").string()}));
  EXPECT_EQ(tracks[0]["duration"], 1);
  EXPECT_TRUE(tracks[0]["startTime"].is_null());
  // A folder text ending in a separator gets no second one.
  r = c.call("scan_directory", {{"path", dir.string() + "/"}});
  EXPECT_EQ(r.json()[0]["path"], dir.string() + "/A.flac");
}

TEST(ScanDirectory, SortsByLowerCasedBytes) {
  fs::path dir = scratch_dir();
  // The expected order shows that whole file names are compared, extension included: after the
  // shared "a" come a space (0x20), a dot (0x2E) and "1" (0x31), giving "a b", "a", "a1". Digits
  // are not read as numbers, so Track10 comes before track2. The files are empty, so the names in
  // the reply come from the file names.
  for (const char* n : {"track2.mp3", "Track10.mp3", "a1.mp3", "a.mp3", "a b.mp3", "\xc3\x89t\xc3\xa9.mp3", "z.mp3"})
    write_file(dir / n, "");
  Commands c;
  auto r = c.call("scan_directory", {{"path", dir.string()}});
  ASSERT_TRUE(r.ok) << r.text;
  // 'É' lower-cases to 'é' (0xC3 0xA9), which sorts after every ASCII name.
  EXPECT_EQ(names_of(r.json()), (std::vector<std::string>{"a b", "a", "a1", "Track10", "track2", "z",
                                                           "\xc3\x89t\xc3\xa9"}));
}

TEST(ScanTracks, KeepsArgumentOrderAndDuplicates) {
  fs::path dir = scratch_dir();
  fs::create_directories(dir / "album");
  write_file(dir / "album" / "2.mp3", "");
  write_file(dir / "album" / "1.mp3", "");
  write_file(dir / "single.mp3", "");
  write_file(dir / "readme.txt", "");
  Commands c;
  // A folder expands in place to its sorted tracks, the missing file and the text file add nothing
  // and raise no error, and the repeated folder is expanded again. That gives 1, 2, single, 1, 2.
  auto r = c.call("scan_tracks", {{"paths", {(dir / "album").string(), (dir / "missing.mp3").string(),
                                             (dir / "single.mp3").string(), (dir / "readme.txt").string(),
                                             (dir / "album").string()}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(names_of(r.json()), (std::vector<std::string>{"1", "2", "single", "1", "2"}));
  EXPECT_EQ(r.json()[2]["path"], (dir / "single.mp3").string());
  EXPECT_EQ(c.call("scan_tracks", {{"paths", json::array()}}).text, "[]");
}

TEST(CheckPlayableMedia, Cases) {
  fs::path dir = scratch_dir();
  fs::create_directories(dir / "cueonly");
  write_file(dir / "cueonly" / "x.CUE", "");
  fs::create_directories(dir / "deep" / "sub");
  write_file(dir / "deep" / "sub" / "a.mp3", "");
  write_file(dir / "deep" / "notes.txt", "");
  write_file(dir / "list.pls", "");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> paths;
    bool answer;
  };
  // A folder counts if a fitting file lies directly in it, whatever the case of its extension, but
  // not if the file is deeper. The fourth row puts a missing path ahead of an existing playlist
  // and still expects true. A pipe does not count despite its extension.
  const Case cases[] = {
      {{(dir / "cueonly").string()}, true},
      {{(dir / "deep").string()}, false},
      {{}, false},
      {{(dir / "missing.mp3").string(), (dir / "list.pls").string()}, true},
      {{(dir / "pipe.mp3").string()}, false},
  };
  Commands c;
  for (const auto& k : cases) {
    auto r = c.call("check_playable_media", {{"paths", k.paths}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, k.answer ? "true" : "false") << json(k.paths).dump();
  }
}

TEST(GetImageBase64, MimeFromExtensionAlone) {
  fs::path dir = scratch_dir();
  write_file(dir / "cover.PNG", "abc");
  write_file(dir / "cover.bmp", "abc");
  write_file(dir / "cover.webp", "abc");
  write_file(dir / "cover", "abc");
  write_file(dir / "empty", "");
  struct Case {
    const char* file;
    const char* url;
  };
  // The contents are plain "abc", so the type can only come from the extension, matched without
  // regard to case. An extension such as bmp, or none at all, falls back to image/jpeg. Three
  // bytes encode to the four characters YWJj without padding, and an empty file leaves nothing
  // after the comma.
  const Case cases[] = {{"cover.PNG", "data:image/png;base64,YWJj"},
                        {"cover.bmp", "data:image/jpeg;base64,YWJj"},
                        {"cover.webp", "data:image/webp;base64,YWJj"},
                        {"cover", "data:image/jpeg;base64,YWJj"},
                        {"empty", "data:image/jpeg;base64,"}};
  Commands c;
  for (const auto& k : cases) {
    auto r = c.call("get_image_base64", {{"path", (dir / k.file).string()}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.json(), k.url) << k.file;
  }
  EXPECT_EQ(c.call("get_image_base64", {{"path", (dir / "none.png").string()}}).text, "File not found");
}

TEST(ReadTextFile, Cases) {
  fs::path dir = scratch_dir();
  write_file(dir / "bom.lrc", "\xef\xbb\xbf[00:01]hi\r\n");
  // The explicit length of 6 is needed because the text holds zero bytes; without it the string
  // would end after three. The byte 0xFF can never occur in valid UTF-8, so reading must fail.
  write_file(dir / "utf16.lrc", std::string("\xff\xfe[\0a\0", 6));
  ASSERT_EQ(::mkfifo((dir / "pipe.lrc").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.lrc");
  struct Case {
    const char* file;
    bool ok;
    std::string text;
  };
  // On success the text is a JSON string that keeps the byte order mark and the CRLF untouched; on
  // failure it is the bare message. A pipe is reported as not found rather than opened, while a
  // folder has its own message.
  const Case cases[] = {
      {"bom.lrc", true, json("\xef\xbb\xbf[00:01]hi\r\n").dump()},
      {"utf16.lrc", false, "stream did not contain valid UTF-8"},
      {"missing.lrc", false, "File not found"},
      {"pipe.lrc", false, "File not found"},
      {"folder.lrc", false, "Is a directory"},
  };
  Commands c;
  for (const auto& k : cases) {
    auto r = c.call("read_text_file", {{"path", (dir / k.file).string()}});
    EXPECT_EQ(r.ok, k.ok) << k.file;
    EXPECT_EQ(r.text, k.text) << k.file;
  }
}

TEST(GetParentDir, Cases) {
  struct Case {
    const char* path;
    bool ok;
    const char* answer;
  };
  // Trailing separators are dropped before the last component is removed, so "/Music/" gives "/"
  // and not "/Music", and "rel/x/" gives "rel". A bare file name succeeds with an empty parent,
  // while the root and the empty path have none and fail.
  const Case cases[] = {
      {"/Music/a.mp3", true, "/Music"}, {"/Music/", true, "/"},       {"a.mp3", true, ""},
      {"/Music//a.mp3", true, "/Music"}, {"rel/x/", true, "rel"},     {"/", false, nullptr},
      {"", false, nullptr},              {"//", false, nullptr},
  };
  Commands c;
  for (const auto& k : cases) {
    auto r = c.call("get_parent_dir", {{"path", k.path}});
    EXPECT_EQ(r.ok, k.ok) << k.path;
    // The failing rows hold a null answer, so it must not be compared or printed as a string.
    if (k.ok)
      EXPECT_EQ(r.json(), k.answer) << k.path;
    else
      EXPECT_EQ(r.text, "Could not determine parent directory") << k.path;
  }
}

TEST(GetTrackMetadata, AnyExistingPathButOnlyRegularFilesAreRead) {
  fs::path dir = scratch_dir();
  make_audio("mp3", dir / "t.mp3");
  // The title tag must win over the file name, which would have given "t".
  tags::id3(dir / "t.mp3", {tags::text("TIT2", "Tagged")});
  write_file(dir / "notes.txt", "hello");
  fs::create_directories(dir / "folder.mp3");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  Commands c;
  auto r = c.call("get_track_metadata", {{"path", (dir / "t.mp3").string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.json()["name"], "Tagged");
  EXPECT_EQ(r.json()["duration"], 1);
  // A text file and a folder still get an answer, named after the path without its extension. The
  // pipe below exists too, yet is answered like a missing file.
  EXPECT_EQ(c.call("get_track_metadata", {{"path", (dir / "notes.txt").string()}}).json()["name"], "notes");
  EXPECT_EQ(c.call("get_track_metadata", {{"path", (dir / "folder.mp3").string()}}).json()["name"], "folder");
  for (const char* missing : {"gone.mp3", "pipe.mp3"}) {
    auto m = c.call("get_track_metadata", {{"path", (dir / missing).string()}});
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.text, "File not found") << missing;
  }
}

}  // namespace
}  // namespace md::testing

namespace md::testing {
namespace {

TEST(ScanTracks, ParallelReadingGivesTheSameAnswer) {
  fs::path dir = scratch_dir();
  const char* kinds[] = {"mp3", "flac", "m4a", "ogg"};
  for (int i = 0; i < 37; ++i) {
    // 7 and 37 share no factor, so (i * 7) % 37 yields each number from 0 to 36 once, in an order
    // unlike the sorted one: i = 1 makes t7.flac, i = 5 makes t35.flac with the lyrics "lyrics 5".
    std::string name = "t" + std::to_string((i * 7) % 37) + "." + kinds[i % 4];
    make_audio(kinds[i % 4], dir / name);
    if (i % 5 == 0) write_file(dir / ("t" + std::to_string((i * 7) % 37) + ".lrc"), "lyrics " + std::to_string(i));
  }
  tags::id3(dir / "t0.mp3", {tags::text("TIT2", "Zero"), tags::apic("image/png", TagLib::ID3v2::AttachedPictureFrame::FrontCover, picture_bytes(5000, 1))});
  // The folder's 37 tracks, the single file and the folder again make 75 entries; the .lrc files
  // are not tracks. t0.mp3 sorts first, which is why the checks below look for its tags at index
  // 0.
  const auto files = scan_tracks_files({dir.string(), (dir / "t0.mp3").string(), dir.string()});
  ASSERT_EQ(files.paths.size(), 75u);
  // One thread sets the reference text. It must equal the text made from read_tracks, so both ways
  // of producing the JSON are held to the same result.
  const std::string one = read_tracks_json(files, ScanOptions{1});
  EXPECT_EQ(one, tracks_json_text(read_tracks(files, ScanOptions{1})));
  for (unsigned threads : {2u, 3u, 8u}) EXPECT_EQ(read_tracks_json(files, ScanOptions{threads}), one) << threads;
  EXPECT_EQ(tracks_json_text(read_tracks(files, ScanOptions{8})), one);
  auto parsed = nlohmann::json::parse(one);
  EXPECT_EQ(parsed[0]["name"], "Zero");
  EXPECT_EQ(parsed[0]["lyrics"], "lyrics 0");
  EXPECT_TRUE(parsed[0]["cover"].get<std::string>().starts_with("data:image/png;base64,"));
}

// A thread held up on the first tracks while the others run far ahead: they run out of
// buffers and wait for them, and the answer must still come out whole and in order.
TEST(ScanTracks, ParallelReadingWithASlowFirstRunGivesTheSameAnswer) {
  fs::path dir = scratch_dir();
  const char* kinds[] = {"mp3", "flac", "m4a"};
  for (int i = 0; i < 30; ++i) make_audio(kinds[i % 3], dir / ("s" + std::to_string(i) + "." + kinds[i % 3]));
  FileList files = scan_tracks_files({dir.string()});
  // Many more tracks than the buffers a few threads may hold.
  const FileList one_pass = files;
  for (int k = 0; k < 7; ++k) {
    files.paths.insert(files.paths.end(), one_pass.paths.begin(), one_pass.paths.end());
    files.hints.insert(files.hints.end(), one_pass.hints.begin(), one_pass.hints.end());
  }
  ASSERT_EQ(files.paths.size(), 240u);
  // The index in the name tells the eight copies of a file apart, so a swapped, lost or twice
  // edited entry changes the text.
  auto rename = [](std::size_t i, Track& t) { t.name += " #" + std::to_string(i); };
  const std::string one = read_tracks_json(files, ScanOptions{1}, rename);
  for (unsigned threads : {2u, 4u, 8u}) {
    auto slow_first = [&](std::size_t i, Track& t) {
      // Only the first entry is delayed. The edit is otherwise the same as in the one-thread run,
      // so the texts can be compared directly.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      rename(i, t);
    };
    EXPECT_EQ(read_tracks_json(files, ScanOptions{threads}, slow_first), one) << threads;
  }
  auto parsed = nlohmann::json::parse(one);
  ASSERT_EQ(parsed.size(), 240u);
  EXPECT_TRUE(parsed[239]["name"].get<std::string>().ends_with(" #239"));
}

// A failure while reading in parallel is the call's failure, wherever it happens, and no
// thread is left waiting.
TEST(ScanTracks, ParallelReadingPassesAFailureOn) {
  fs::path dir = scratch_dir();
  for (int i = 0; i < 12; ++i) make_audio("mp3", dir / ("f" + std::to_string(i) + ".mp3"));
  FileList files = scan_tracks_files({dir.string()});
  const FileList one_pass = files;
  // 12 files plus 19 further copies make 240 entries, so the failing indexes tried below are 0, 1,
  // 100 and 239.
  for (int k = 0; k < 19; ++k) {
    files.paths.insert(files.paths.end(), one_pass.paths.begin(), one_pass.paths.end());
    files.hints.insert(files.hints.end(), one_pass.hints.begin(), one_pass.hints.end());
  }
  for (std::size_t bad : {std::size_t{0}, std::size_t{1}, std::size_t{100}, files.paths.size() - 1}) {
    for (unsigned threads : {1u, 2u, 8u}) {
      auto edit = [&](std::size_t i, Track&) {
        // Holding up the first entry gives the other threads time to run ahead, so a later failure
        // can strike while entry 0 is still pending.
        if (i == 0 && bad != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i == bad) throw FileError("broken " + std::to_string(i));
      };
      try {
        read_tracks_json(files, ScanOptions{threads}, edit);
        // Reached only if the call returned normally. An exception of another type is not caught
        // here and fails the test as well, and a thread left waiting would show as a test that
        // never ends.
        ADD_FAILURE() << "no failure, bad " << bad << ", threads " << threads;
      } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "broken " + std::to_string(bad)) << threads;
      }
    }
  }
}

// The scheduling of the thread it runs on: its policy and nice value.
struct Scheduling {
  int policy = -1;
  int nice = 0;
  // Lets EXPECT_EQ compare policy and nice value in one step.
  bool operator==(const Scheduling&) const = default;
};
// On Linux the nice value belongs to a thread, so the thread id is passed; the process id would
// name the main thread. It must therefore be called on the thread being examined.
Scheduling own_scheduling() {
  return Scheduling{::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))};
}

// Parallel reads run on threads of their own at batch priority, nice 10 or lower still,
// and leave the calling thread as it was; a scan too small to share reads on the caller.
TEST(ScanTracks, ParallelReadersRunBehindTheCaller) {
  fs::path dir = scratch_dir();
  for (int i = 0; i < 16; ++i) make_audio("mp3", dir / ("p" + std::to_string(i) + ".mp3"));
  const FileList files = scan_tracks_files({dir.string()});
  ASSERT_EQ(files.paths.size(), 16u);
  struct Case {
    unsigned threads;
    int caller_nice;  // the calling thread's nice value before the scan
    bool json;        // read_tracks_json, else read_tracks
    bool own_threads;
    int reader_nice;
  };
  // reader_nice is the larger of 10 and the caller's value: a caller at 0 gets readers at 10, one
  // at 15 gets readers at 15. The one-thread rows do not use it, since the caller's own scheduling
  // is expected there.
  const Case cases[] = {
      {4, 0, true, true, 10},   {4, 0, false, true, 10},  {8, 0, true, true, 10},
      {4, 15, true, true, 15},  {4, 15, false, true, 15}, {1, 0, true, false, 0},
      {1, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh thread because an unprivileged thread may raise its nice value but
    // usually not lower it again; 15 set on the test's own thread would spoil the later cases.
    // ASSERT inside the lambda leaves only the lambda.
    std::thread caller([&] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), c.caller_nice), 0);
      const Scheduling before = own_scheduling();
      const std::thread::id caller_id = std::this_thread::get_id();
      std::mutex mu;
      std::vector<Scheduling> seen;
      bool on_caller = false;
      ScanOptions opts{c.threads};
      // The hook runs on whichever thread is about to read, which is how the reader's scheduling
      // can be sampled. Several readers may call it at once, so the mutex guards both seen and
      // on_caller.
      opts.before_read = [&](const std::string&) {
        std::lock_guard l(mu);
        seen.push_back(own_scheduling());
        on_caller = on_caller || std::this_thread::get_id() == caller_id;
      };
      if (c.json)
        EXPECT_EQ(json::parse(read_tracks_json(files, opts)).size(), 16u);
      else
        EXPECT_EQ(read_tracks(files, opts).size(), 16u);
      // One call per track is expected, so no read goes unsampled.
      ASSERT_EQ(seen.size(), 16u);
      EXPECT_EQ(on_caller, !c.own_threads);
      const Scheduling expected = c.own_threads ? Scheduling{SCHED_BATCH, c.reader_nice} : before;
      for (const Scheduling& s : seen) EXPECT_EQ(s, expected) << s.policy << " " << s.nice;
      // Checked after the scan, on the calling thread itself, to show that lowering the readers
      // did not touch the caller.
      EXPECT_EQ(own_scheduling(), before);
    });
    // Joining inside the loop keeps the referenced case alive while the thread uses it and runs
    // the cases one after another.
    caller.join();
  }
}

}  // namespace
}  // namespace md::testing
