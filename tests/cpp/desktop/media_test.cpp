/*
 * Exercises how a track reaches the system media controls: cover_picture decodes the data URL,
 * NowPlaying stores the bytes in a private folder, and sync_system_controls passes metadata with
 * the file's address, then the playback state. The MediaSync fixture gives each test a new
 * directory and recording controls in the slot. Later tests cover the choice of folder, the
 * escaping of addresses and the events that controls send back. Files, FIFOs and links are real,
 * so a POSIX system with a writable /tmp is needed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "commands/system/media.h"
#include "fakes.h"
#include "metadata/data_url.h"

namespace md::system {
namespace {

// Keeps the order of calls across both setters. With fail set they still record before returning
// false, so a test can see that a refused call was made. The stored handler lets a test play the
// part of the system and send events.
class RecordingControls : public MediaControls {
 public:
  bool attach(std::function<void(MediaEvent)> h) override {
    handler = std::move(h);
    return true;
  }
  bool set_metadata(const MediaMetadata& m) override {
    calls.push_back("metadata");
    metadata.push_back(m);
    return !fail;
  }
  bool set_playback(bool playing) override {
    calls.push_back(playing ? "playing" : "paused");
    return !fail;
  }
  std::function<void(MediaEvent)> handler;
  std::vector<std::string> calls;
  std::vector<MediaMetadata> metadata;
  bool fail = false;
};

std::string cover_of(std::size_t n, const char* mime = "image/jpeg") {
  std::vector<std::uint8_t> bytes(n);
  // The product wraps at 256, so byte 37 is 259 - 256 = 3. Covers of different sizes share the
  // same start and differ in length alone.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 7);
  return to_data_url(mime, bytes);
}

TEST(CoverRule, OnlyStrictDataUrlsOfMoreThan128Bytes) {
  // The limit is on decoded bytes, and the body must be strict base64. 129 bytes are 43 full
  // groups of three, giving 172 characters without padding; 130 bytes leave one over, so the
  // padding cases need that body.
  std::string body129 = base64_encode(std::vector<std::uint8_t>(129, 1));
  std::string body130 = base64_encode(std::vector<std::uint8_t>(130, 1));  // ends in "=="
  struct Case {
    const char* what;
    std::optional<std::string> cover;
    std::optional<std::size_t> size;
  } cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"129 bytes", cover_of(129), 129},
      {"128 bytes", cover_of(128), std::nullopt},
      {"png is taken as it is", cover_of(300, "image/png"), 300},
      {"mime and marker not looked at", "data:whatever," + body129, 129},
      {"upper-case DATA:", "DATA:image/jpeg;base64," + body129, std::nullopt},
      {"no comma", "data:image/jpeg;base64" + body129, std::nullopt},
      {"a line break", "data:image/jpeg;base64," + body129.substr(0, 40) + "\n" + body129.substr(40), std::nullopt},
      {"padding missing", "data:image/jpeg;base64," + body130.substr(0, body130.find('=')), std::nullopt},
      {"padded", "data:image/jpeg;base64," + body130, 130},
      {"a path", std::string("/music/cover.jpg"), std::nullopt},
      {"a web address", std::string("https://example.org/c.jpg"), std::nullopt},
      {"short", std::string("data"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = cover_picture(c.cover);
    // Reduces the picture to its size, with nullopt for a refused cover, so a refusal cannot be
    // confused with an empty picture.
    EXPECT_EQ(got ? std::optional(got->size()) : std::nullopt, c.size) << c.what;
  }
}

namespace fs = std::filesystem;

fs::path make_private_dir() {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // pointer to a literal. The directory it creates is open to its owner alone.
  char tmpl[] = "/tmp/md-media-XXXXXX";
  if (!::mkdtemp(tmpl)) return {};
  return tmpl;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error, so a comparison with the
  // expected bytes then fails.
  return {std::istreambuf_iterator<char>(in), {}};
}

// The path a "file://" address of ours names (our names need no escaping).
fs::path path_of(const std::optional<std::string>& url) {
  if (!url || url->rfind("file://", 0) != 0) return {};
  return url->substr(7);
}

// symlink_status does not follow a link, so this is the mode of the entry itself.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

class MediaSync : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = make_private_dir();
    ASSERT_FALSE(base_.empty());
    // Only named here, not created: saving the first cover has to make the folder, and a test can
    // put something else in its place first.
    folder_ = base_ / "melodrift";
    slot_.set(controls_);
    now_ = std::make_unique<NowPlaying>(folder_.string());
  }
  void TearDown() override { fs::remove_all(base_); }
  MediaMetadata sync(const Track& t, bool playing = true) {
    sync_system_controls(slot_, t, playing, *now_);
    // Needs at least one set_metadata call, since back() on an empty vector is undefined. The slot
    // filled in SetUp provides for that.
    return controls_->metadata.back();
  }
  fs::path base_, folder_;
  std::shared_ptr<RecordingControls> controls_ = std::make_shared<RecordingControls>();
  MediaSlot slot_;
  std::unique_ptr<NowPlaying> now_;
};

TEST_F(MediaSync, WithoutControlsNothingIsDecodedOrWritten) {
  // An empty slot of its own, as the fixture's slot already holds controls. The folder's absence
  // afterwards shows that the cover was not saved.
  MediaSlot slot;
  NowPlaying now(folder_.string());
  Track t{"/a.mp3", "A"};
  t.cover = cover_of(500);
  sync_system_controls(slot, t, true, now);
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(MediaSync, MetadataCoverFileAndStateInOrder) {
  Track t{"/a.mp3", "Title"};
  t.artist = "Artist";
  // A duration of zero is a value and must arrive as 0, unlike the track below that has none and
  // passes nullopt.
  t.duration = 0;
  t.cover = cover_of(129, "image/png");
  MediaMetadata m = sync(t, false);
  ASSERT_EQ(controls_->calls, (std::vector<std::string>{"metadata", "paused"}));
  EXPECT_EQ(m.title, "Title");
  EXPECT_EQ(m.artist, "Artist");
  EXPECT_EQ(m.album, std::nullopt);
  EXPECT_EQ(m.duration_seconds, 0u);
  ASSERT_TRUE(m.cover_url);
  EXPECT_EQ(path_of(m.cover_url).parent_path(), folder_);
  EXPECT_EQ(bytes_of(path_of(m.cover_url)), *cover_picture(t.cover));

  // A track without a cover: no address; null fields are not passed.
  MediaMetadata bare = sync(Track{"/b.mp3", ""});
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.artist, std::nullopt);
  EXPECT_EQ(bare.cover_url, std::nullopt);
  EXPECT_EQ(bare.duration_seconds, std::nullopt);

  // 128 bytes: no cover.
  Track small{"/c.mp3", "C"};
  small.cover = cover_of(128);
  EXPECT_EQ(sync(small).cover_url, std::nullopt);

  // Failing controls: both calls are still made.
  controls_->fail = true;
  sync(t);
  // Four syncs so far, each with one metadata and one playback call, make eight. The last pair was
  // refused, so a failed set_metadata does not keep the playback state from being sent.
  EXPECT_EQ(controls_->calls.size(), 8u);
  EXPECT_EQ(controls_->calls.back(), "playing");
}

// An id and its cover file belong together: a repeated sync of the same track keeps both, while
// another track or another cover gets new ones.
TEST_F(MediaSync, EachTrackAndEachSavedCoverGetsItsOwnIdAndFile) {
  Track a{"/a.mp3", "A"};
  a.cover = cover_of(300);
  Track b{"/b.mp3", "B"};
  b.cover = cover_of(400);

  MediaMetadata ma = sync(a);
  MediaMetadata ma_paused = sync(a, false);
  MediaMetadata mb = sync(b);
  EXPECT_EQ(ma_paused.track_id, ma.track_id);  // a pause is the same track
  EXPECT_EQ(ma_paused.cover_url, ma.cover_url);
  EXPECT_NE(mb.track_id, ma.track_id);
  ASSERT_TRUE(ma.cover_url && mb.cover_url);
  EXPECT_NE(*mb.cover_url, *ma.cover_url);
  EXPECT_EQ(bytes_of(path_of(mb.cover_url)), *cover_picture(b.cover));
  EXPECT_FALSE(fs::exists(path_of(ma.cover_url)));  // the previous track's file is gone

  // New tags with a new cover for the same track.
  Track b2 = b;
  // Path and title stay those of b, so the changed cover alone is what brings the new id.
  b2.cover = cover_of(500);
  MediaMetadata mb2 = sync(b2);
  EXPECT_NE(mb2.track_id, mb.track_id);
  EXPECT_NE(*mb2.cover_url, *mb.cover_url);

  for (const auto& id : {ma.track_id, mb.track_id, mb2.track_id}) EXPECT_EQ(id.rfind("/org/melodrift/track/", 0), 0u) << id;
  // Only we can read them.
  EXPECT_EQ(mode_of(folder_), fs::perms::owner_all);
  EXPECT_EQ(mode_of(path_of(mb2.cover_url)), fs::perms::owner_read | fs::perms::owner_write);
  // Three covers were saved, and just the latest file is left, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// Whatever stands at the names a cover is written to is replaced, never opened: a FIFO
// there would block an open for good.
TEST_F(MediaSync, APlantedFifoOrLinkIsReplacedNotOpened) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  // Names are built from the process id and a running number. The first cover meets FIFOs at both
  // its final and its temporary name, the second meets a link at its final name.
  const std::string stem = std::to_string(::getpid()) + "-1";
  ASSERT_EQ(::mkfifo((folder_ / ("cover-" + stem + ".jpg")).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder_ / (".cover-" + stem + ".tmp")).c_str(), 0600), 0);
  const fs::path victim = base_ / "victim";
  std::ofstream(victim) << "keep";
  // Writing through this link would change the victim, which is why its content is read back at
  // the end.
  fs::create_symlink(victim, folder_ / ("cover-" + std::to_string(::getpid()) + "-2.jpg"));
  ::alarm(20);  // a hang ends the test
  Track t{"/a.mp3", "A"};
  t.cover = cover_of(300);
  MediaMetadata m = sync(t);
  Track u{"/u.mp3", "U"};
  u.cover = cover_of(310);
  MediaMetadata n = sync(u);
  ::alarm(0);
  ASSERT_TRUE(m.cover_url && n.cover_url);
  // Checks the entry itself: a link left in place would not count as a regular file here, even if
  // it led to one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_of(n.cover_url))));
  EXPECT_EQ(bytes_of(path_of(n.cover_url)), *cover_picture(u.cover));
  EXPECT_EQ(bytes_of(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

// A folder that fails the check costs the track its cover and nothing else: metadata with a track
// id is still sent. The third case has a plain file where the folder should be.
TEST_F(MediaSync, AFolderOthersCanReachGetsNoCover) {
  const fs::path target = base_ / "elsewhere";
  fs::create_directories(target);
  fs::permissions(target, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link to a private folder", [&] { fs::create_directory_symlink(target, folder_); }},
      {"open to the group and others", [&] {
         fs::create_directories(folder_);
         fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
       }},
      {"a file", [&] { std::ofstream(folder_) << "x"; }},
  };
  for (const auto& c : cases) {
    // On a link this removes the link and leaves its target alone, so the target survives from
    // case to case.
    fs::remove_all(folder_);
    c.make();
    // A new object for each case, so no state from the case before can decide the result.
    NowPlaying now(folder_.string());
    Track t{"/a.mp3", c.what};
    t.cover = cover_of(300);
    sync_system_controls(slot_, t, true, now);
    EXPECT_EQ(controls_->metadata.back().cover_url, std::nullopt) << c.what;
    EXPECT_FALSE(controls_->metadata.back().track_id.empty()) << c.what;
    // In the link case this shows that nothing was written through the link, although the target
    // itself is private.
    EXPECT_TRUE(fs::is_empty(target)) << c.what;
    // Unlike remove_all, this throws on a directory with something in it, so a file left behind in
    // the open folder would fail the test.
    fs::remove(folder_);
  }
}

// The folder follows XDG_RUNTIME_DIR only where it is the user's own; the temporary
// folder is never used, so nothing planted there is touched.
TEST(MediaCoverFolder, RuntimeFolderWhenPrivateElseTheCache) {
  fs::path base = make_private_dir();
  const fs::path runtime = base / "run", cache = base / "cache", tmp = base / "tmp";
  for (const auto& d : {runtime, cache, tmp}) fs::create_directories(d);
  // Planted in the folder TMPDIR names. Opening it for writing would block with no reader, and the
  // alarm set further down would then end the process.
  ASSERT_EQ(::mkfifo((tmp / "melodrift_cover.jpg").c_str(), 0666), 0);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  struct Case {
    fs::perms mode;
    fs::path want;
  } cases[] = {
      {fs::perms::owner_all, runtime / "melodrift"},
      {fs::perms::owner_all | fs::perms::others_all, cache / "melodrift"},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, cache / "melodrift"},
  };
  for (const auto& c : cases) {
    // The mode changes between calls in one process, so user_folder has to look at the folder anew
    // each time. Full access for others, or read and search for the group, is enough to send it to
    // the cache.
    fs::permissions(runtime, c.mode);
    EXPECT_EQ(NowPlaying::user_folder(), c.want.string());
  }
  // The last case left the folder readable by the group, so it has to be private again before a
  // cover can go there.
  fs::permissions(runtime, fs::perms::owner_all);
  MediaSlot slot;
  auto controls = std::make_shared<RecordingControls>();
  slot.set(controls);
  NowPlaying now(NowPlaying::user_folder());
  Track t{"/a.mp3", "A"};
  t.cover = cover_of(300);
  ::alarm(20);
  sync_system_controls(slot, t, true, now);
  ::alarm(0);
  EXPECT_EQ(path_of(controls->metadata.back().cover_url).parent_path(), runtime / "melodrift");
  EXPECT_TRUE(fs::is_fifo(tmp / "melodrift_cover.jpg"));
  // The FIFO is still the single entry, so nothing was added beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
  fs::remove_all(base);
}

TEST(MediaCoverFolder, AddressesEscapeWhatIsNotPlain) {
  EXPECT_EQ(file_url("/run/user/1000/melodrift/cover-12-3.jpg"), "file:///run/user/1000/melodrift/cover-12-3.jpg");
  // Escaping works on bytes: the two UTF-8 bytes of one letter become %C3%BC. A literal percent
  // sign turns into %25, while slashes stay as separators.
  EXPECT_EQ(file_url("/a b/100%/\xC3\xBC#?"), "file:///a%20b/100%25/%C3%BC%23%3F");
}

TEST(MediaEvents, FiveRequestsBecomePageEventsWithNullPayload) {
  auto app = std::make_shared<testing::FakeApp>();
  MediaSlot slot;
  // Ownership goes to create_media_controls through the unique_ptr, so this borrowed pointer is
  // valid only while the slot keeps the controls.
  RecordingControls* raw = nullptr;
  create_media_controls(app, slot, [&] {
    auto c = std::make_unique<RecordingControls>();
    raw = c.get();
    return c;
  });
  ASSERT_TRUE(raw && slot.get());
  auto main = app->add("main");
  for (auto e : {MediaEvent::Play, MediaEvent::Pause, MediaEvent::Toggle, MediaEvent::Next, MediaEvent::Previous,
                 MediaEvent::Other})
    raw->handler(e);
  EXPECT_TRUE(main->actions().empty());
  // A click on the media panel brings the player to the front and tells the page nothing.
  raw->handler(MediaEvent::Raise);
  EXPECT_EQ(main->actions(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_EQ(app->events(), (std::vector<testing::Emitted>{{"system-play", "null"},
                                                          {"system-pause", "null"},
                                                          {"system-toggle", "null"},
                                                          {"system-next", "null"},
                                                          {"system-prev", "null"}}));

  MediaSlot empty;
  // A factory that returns null, as when no controls can be made, leaves the slot empty.
  create_media_controls(app, empty, [] { return std::unique_ptr<MediaControls>(); });
  EXPECT_FALSE(empty.get());
}

}  // namespace
}  // namespace md::system
