#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/system/media.h"
#include "fakes.h"
#include "metadata/data_url.h"

namespace md::system {
namespace {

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
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 7);
  return to_data_url(mime, bytes);
}

TEST(CoverRule, OnlyStrictDataUrlsOfMoreThan128Bytes) {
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
    EXPECT_EQ(got ? std::optional(got->size()) : std::nullopt, c.size) << c.what;
  }
}

class MediaSync : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (std::filesystem::temp_directory_path() / ("md-cover-" + std::to_string(::getpid()) + ".jpg")).string();
    std::filesystem::remove(file_);
  }
  void TearDown() override { std::filesystem::remove(file_); }
  std::vector<std::uint8_t> file_bytes() {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string file_;
};

TEST_F(MediaSync, WithoutControlsNothingIsDecodedOrWritten) {
  MediaSlot slot;
  Track t{"/a.mp3", "A"};
  t.cover = cover_of(500);
  sync_system_controls(slot, t, true, file_);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(MediaSync, MetadataCoverFileAndStateInOrder) {
  MediaSlot slot;
  auto controls = std::make_shared<RecordingControls>();
  slot.set(controls);

  Track t{"/a.mp3", "Title"};
  t.artist = "Artist";
  t.duration = 0;
  t.cover = cover_of(129, "image/png");
  sync_system_controls(slot, t, false, file_);
  ASSERT_EQ(controls->calls, (std::vector<std::string>{"metadata", "paused"}));
  MediaMetadata want{"Title", "Artist", std::nullopt, "file://" + file_, 0};
  EXPECT_EQ(controls->metadata[0], want);
  EXPECT_EQ(file_bytes(), *cover_picture(t.cover));

  // A track without a cover leaves the file as it was; null fields are not passed.
  Track bare{"/b.mp3", ""};
  sync_system_controls(slot, bare, true, file_);
  EXPECT_EQ(controls->metadata[1], (MediaMetadata{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(file_bytes(), *cover_picture(t.cover));

  // 128 bytes: no cover and the file unchanged.
  Track small{"/c.mp3", "C"};
  small.cover = cover_of(128);
  sync_system_controls(slot, small, true, file_);
  EXPECT_EQ(controls->metadata[2].cover_url, std::nullopt);
  EXPECT_EQ(file_bytes(), *cover_picture(t.cover));

  // Failing controls: both calls are still made.
  controls->fail = true;
  sync_system_controls(slot, t, true, file_);
  EXPECT_EQ(controls->calls.size(), 8u);
  EXPECT_EQ(controls->calls.back(), "playing");
}

TEST_F(MediaSync, AnUnwritableCoverFileStillPassesTheUrl) {
  MediaSlot slot;
  auto controls = std::make_shared<RecordingControls>();
  slot.set(controls);
  Track t{"/a.mp3", "A"};
  t.cover = cover_of(200);
  const std::string missing_dir = file_ + ".d/cover.jpg";
  sync_system_controls(slot, t, true, missing_dir);
  EXPECT_EQ(controls->metadata[0].cover_url, "file://" + missing_dir);
}

TEST_F(MediaSync, ACoverPathThatIsNoTextIsWrittenButNotPassed) {
  MediaSlot slot;
  auto controls = std::make_shared<RecordingControls>();
  slot.set(controls);
  Track t{"/a.mp3", "A"};
  t.cover = cover_of(200);
  const std::string odd = file_ + "\xFF";
  sync_system_controls(slot, t, true, odd);
  EXPECT_EQ(controls->metadata[0].cover_url, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(odd));
  std::filesystem::remove(odd);
}

TEST(MediaEvents, FiveRequestsBecomePageEventsWithNullPayload) {
  auto app = std::make_shared<testing::FakeApp>();
  MediaSlot slot;
  RecordingControls* raw = nullptr;
  create_media_controls(app, slot, [&] {
    auto c = std::make_unique<RecordingControls>();
    raw = c.get();
    return c;
  });
  ASSERT_TRUE(raw && slot.get());
  for (auto e : {MediaEvent::Play, MediaEvent::Pause, MediaEvent::Toggle, MediaEvent::Next, MediaEvent::Previous,
                 MediaEvent::Other})
    raw->handler(e);
  EXPECT_EQ(app->events(), (std::vector<testing::Emitted>{{"system-play", "null"},
                                                          {"system-pause", "null"},
                                                          {"system-toggle", "null"},
                                                          {"system-next", "null"},
                                                          {"system-prev", "null"}}));

  MediaSlot empty;
  create_media_controls(app, empty, [] { return std::unique_ptr<MediaControls>(); });
  EXPECT_FALSE(empty.get());
}

TEST(MediaCoverPath, IsInTheTemporaryFolder) {
  EXPECT_EQ(std::filesystem::path(cover_art_path()).filename(), "melodrift_cover.jpg");
  EXPECT_EQ(std::filesystem::path(cover_art_path()).parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(&cover_art_path(), &cover_art_path());
}

}  // namespace
}  // namespace md::system
