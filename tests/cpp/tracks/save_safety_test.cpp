// Tag saves that keep the user's file: the cover shown afterwards, the file's identity, names
// of any valid length, refusals of layouts a save cannot keep whole, the audio bytes, and
// saves cut off at each step.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <taglib/mp4coverart.h>

#include "fixtures.h"
#include "metadata/atomic_file.h"
#include "metadata/audio_layout.h"
#include "metadata/duration_probe.h"
#include "metadata/file_io.h"
#include "metadata/id3v2_raw.h"
#include "metadata/playlist.h"
#include "metadata/tag_reader.h"
#include "metadata/tag_writer.h"
#include "tag_helpers.h"

namespace md::testing {
namespace {

using namespace tags;
using Pic = ID3v2::AttachedPictureFrame;

// Without a cover the update carries none, which makes a small save that changes only the text
// fields.
Track update(const fs::path& f, const std::string& name, std::optional<std::string> cover = {}) {
  return Track{.path = f.string(), .name = name, .artist = "Artist", .cover = std::move(cover)};
}

// An update whose tag outgrows the file's padding, so that the audio moves.
Track growing_update(const fs::path& f) {
  // The 20000 bytes of picture make the tag grow. The title "Cut off" is what a later check looks
  // for to tell the new file from the old.
  return update(f, "Cut off", data_url("image/png", picture_bytes(20000, 7)));
}

// Contents compared without printing them.
#define EXPECT_SAME_BYTES(a, b) EXPECT_TRUE((a) == (b))
#define EXPECT_OTHER_BYTES(a, b) EXPECT_FALSE((a) == (b))

// Our leftovers in a folder (names of a save's working files, kept copies, records).
std::vector<std::string> leftovers(const fs::path& dir) {
  // A missing folder counts as empty. The names come in the folder's own order, so a test that
  // compares two lists sorts them first.
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".melodrift-save-")) out.push_back(e.path().filename().string());
  return out;
}

struct stat stat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// ---- pictures in every container --------------------------------------------------------

struct PictureRow {
  int type;  // -1 for MP4 covers, which have none
  ByteVector data;
  bool operator==(const PictureRow&) const = default;
};

// The tag takes ownership of an added frame and deletes it, so the new here has no matching
// delete.
void id3_pictures_into(ID3v2::Tag& tag, const std::vector<PictureRow>& pics) {
  for (const auto& p : pics) {
    auto* f = new Pic();
    f->setMimeType("image/jpeg");
    f->setType(static_cast<Pic::Type>(p.type));
    f->setPicture(p.data);
    tag.addFrame(f);
  }
}

// Puts pictures into a file through TagLib directly, not through the code under test. The order of
// the list is the order in the file, which the cover test depends on. It expects a file without
// pictures, as make_audio gives.
void add_pictures(const std::string& kind, const fs::path& f, const std::vector<PictureRow>& pics) {
  if (kind == "mp3" || kind == "aac") {
    MPEG::File m(f.c_str());
    id3_pictures_into(*m.ID3v2Tag(true), pics);
    // Writes the ID3v2 tag alone, without removing other tags or copying its fields into an ID3v1
    // tag.
    m.save(MPEG::File::ID3v2, File::StripNone, ID3v2::v4, File::DoNotDuplicate);
  } else if (kind == "wav") {
    RIFF::WAV::File w(f.c_str());
    id3_pictures_into(*w.ID3v2Tag(), pics);
    w.save(RIFF::WAV::File::AllTags, File::StripNone, ID3v2::v4);
  } else if (kind == "flac") {
    FLAC::File fl(f.c_str());
    for (const auto& p : pics) fl.addPicture(flac_picture("image/jpeg", static_cast<FLAC::Picture::Type>(p.type), {}));
    // The pictures were added empty; the list holds pointers to the same objects, so their data
    // can still be set before the save. Index i fits only because the file had no pictures before.
    auto list = fl.pictureList();
    for (unsigned i = 0; i < pics.size(); ++i) list[i]->setData(pics[i].data);
    fl.save();
  } else if (kind == "ogg") {
    Ogg::Vorbis::File v(f.c_str());
    for (const auto& p : pics) {
      auto* pic = flac_picture("image/jpeg", static_cast<FLAC::Picture::Type>(p.type), {});
      pic->setData(p.data);
      v.tag()->addPicture(pic);
    }
    v.save();
  } else if (kind == "m4a") {
    MP4::File m(f.c_str());
    // All covers of an MP4 file live in the one item covr, so the whole list is set at once.
    MP4::CoverArtList list;
    for (const auto& p : pics) list.append(MP4::CoverArt(MP4::CoverArt::JPEG, p.data));
    m.tag()->setItem("covr", list);
    m.save();
  }
}

// Opens the file afresh and returns its pictures in stored order, the counterpart of add_pictures.
std::vector<PictureRow> pictures_of(const std::string& kind, const fs::path& f) {
  std::vector<PictureRow> out;
  auto from_id3 = [&out](ID3v2::Tag* tag) {
    // The tag pointer is null when the file has no ID3v2 tag, which counts as having no pictures.
    if (tag)
      for (auto* fr : tag->frameListMap()["APIC"]) {
        auto* p = static_cast<Pic*>(fr);
        out.push_back({p->type(), p->picture()});
      }
  };
  if (kind == "mp3" || kind == "aac") {
    MPEG::File m(f.c_str());
    from_id3(m.ID3v2Tag());
  } else if (kind == "wav") {
    RIFF::WAV::File w(f.c_str());
    from_id3(w.ID3v2Tag());
  } else if (kind == "flac") {
    FLAC::File fl(f.c_str());
    for (auto* p : fl.pictureList()) out.push_back({p->type(), p->data()});
  } else if (kind == "ogg") {
    Ogg::Vorbis::File v(f.c_str());
    for (auto* p : v.tag()->pictureList()) out.push_back({p->type(), p->data()});
  } else if (kind == "m4a") {
    MP4::File m(f.c_str());
    if (m.tag()->contains("covr"))
      for (const auto& c : m.tag()->item("covr").toCoverArtList()) out.push_back({-1, c.data()});
  }
  return out;
}

// Two rules are checked together: the picture shown after a save is the one saved, and the
// pictures that are not the cover survive with their types and bytes.
TEST(SaveSafety, TheSavedCoverIsTheOneReadBackAndOtherPicturesStay) {
  const ByteVector front = bytes(picture_bytes(150, 1)), back = bytes(picture_bytes(160, 2)),
                   artist = bytes(picture_bytes(170, 3));
  const auto cover = picture_bytes(400, 9);
  const ByteVector newc = bytes(cover);
  struct Row {
    const char* kind;
    std::vector<PictureRow> before;
    std::vector<std::uint8_t> saved;  // the cover the page sends
    std::vector<PictureRow> after;
  };
  const std::vector<PictureRow> typed = {{Pic::FrontCover, front}, {Pic::BackCover, back}, {Pic::Artist, artist}};
  // A new cover takes the place of the old front cover; the old one must not stay behind as a
  // fourth picture.
  const std::vector<PictureRow> typed_after = {{Pic::FrontCover, newc}, {Pic::BackCover, back}, {Pic::Artist, artist}};
  std::vector<Row> rows;
  for (const char* kind : {"mp3", "aac", "wav", "flac", "ogg"}) {
    // The pictures stand with the back cover first, as some writers leave them.
    rows.push_back({kind, {typed[1], typed[0], typed[2]}, cover, typed_after});
  }
  // A picture the file holds (the back cover) chosen as the cover moves to the front.
  rows.push_back({"mp3", typed, picture_bytes(160, 2), {typed[1], typed[0], typed[2]}});
  // The same size and seed give the same bytes as the back cover, so the save has to recognise the
  // picture by its content. It moves to the first place, keeps its type, and no second copy is
  // added.
  rows.push_back({"flac", typed, picture_bytes(160, 2), {typed[1], typed[0], typed[2]}});
  // MP4 covers have no types: a new cover replaces them, a known one moves to the front.
  rows.push_back({"m4a", {{-1, back}, {-1, front}}, cover, {{-1, newc}}});
  // These bytes equal the second cover in the file, so both covers stay and only change places.
  rows.push_back({"m4a", {{-1, back}, {-1, front}}, picture_bytes(150, 1), {{-1, front}, {-1, back}}});

  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " with " + std::to_string(row.before.size()) + " pictures");
    fs::path dir = scratch_dir();
    fs::path f = dir / (std::string("c.") + row.kind);
    make_audio(row.kind, f);
    add_pictures(row.kind, f, row.before);
    // Confirms that the starting state is really in the file; otherwise a wrong result below could
    // be blamed on the save.
    ASSERT_EQ(pictures_of(row.kind, f), row.before);
    const std::string md5 = audio_md5(f);
    const std::string url = data_url("image/jpeg", row.saved);
    ASSERT_NO_THROW(write_track_metadata(f.string(), update(f, "Covered", url)));
    EXPECT_EQ(pictures_of(row.kind, f), row.after);
    // The stored picture and the cover that the reader picks are two separate questions: this one
    // compares the complete data URL the page would get.
    EXPECT_EQ(read_track_metadata(f.string()).cover, url) << "the cover shown after the save is not the one saved";
    EXPECT_EQ(audio_md5(f), md5);
  }
}

// ---- identity and names --------------------------------------------------------------------

TEST(SaveSafety, ASaveKeepsTheFilesIdentity) {
  // One property of a file that replacing it by a new file would lose, or a name that leaves
  // little room for a working name. Either function may be empty, and the loop then skips it.
  struct Row {
    const char* what;
    std::string name;
    std::function<bool(const fs::path& f)> setup;  // false: the case cannot be made here
    std::function<void(const fs::path& f, const struct stat& before)> check;
  };
  const std::vector<Row> rows = {
      {"a hard link sees the edit", "a.mp3",
       [](const fs::path& f) { return fs::create_hard_link(f, f.parent_path() / "other name.mp3"), true; },
       [](const fs::path& f, const struct stat& before) {
         // The edit must be visible through the second name, and that name must still lead to the
         // inode from before the save. Both hold only if the content was written into the existing
         // file.
         const fs::path other = f.parent_path() / "other name.mp3";
         EXPECT_EQ(read_track_metadata(other.string()).name, "Saved");
         EXPECT_EQ(stat_of(f).st_nlink, 2u);
         EXPECT_EQ(stat_of(other).st_ino, before.st_ino);
       }},
      {"a user extended attribute stays", "x.flac",
       [](const fs::path& f) {
         // Fails on a file system without user attributes, and the row is then reported as not
         // run.
         return ::setxattr(f.c_str(), "user.origin", "shop", 4, 0) == 0;
       },
       [](const fs::path& f, const struct stat&) {
         char buf[16] = {};
         // The call returns the value's length. The buffer starts zeroed and is larger than the
         // value, so it reads as a finished string.
         EXPECT_EQ(::getxattr(f.c_str(), "user.origin", buf, sizeof buf), 4);
         EXPECT_STREQ(buf, "shop");
       }},
      {"another user's file keeps its owner", "o.ogg",
       [](const fs::path& f) {
         // Only root can give a file away.
         return ::chown(f.c_str(), 4321, 4322) == 0 && ::chmod(f.c_str(), 0664) == 0;
       },
       [](const fs::path& f, const struct stat&) {
         // The owner has to be put back by a save that makes a new file, since such a file belongs
         // to whoever runs the save.
         EXPECT_EQ(stat_of(f).st_uid, 4321u);
         EXPECT_EQ(stat_of(f).st_gid, 4322u);
         EXPECT_EQ(stat_of(f).st_mode & 07777, 0664u);
       }},
      {"a 250-byte name", std::string(246, 'n') + ".mp3", nullptr, nullptr},
      {"a 250-byte name of CJK characters with a second name", std::string(84, 'x') + [] {
         // Each character takes three bytes: 84 + 54 * 3 + 4 for the extension is 250 bytes,
         // though only 142 characters. Cutting such a name at a byte count could split a
         // character.
         std::string s;
         for (int i = 0; i < 54; ++i) s += "\xe9\x9f\xb3";  // 音
         return s;
       }() + ".wav",
       [](const fs::path& f) { return fs::create_hard_link(f, f.parent_path() / "b.wav"), true; },
       [](const fs::path& f, const struct stat&) { EXPECT_EQ(stat_of(f).st_nlink, 2u); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::path dir = scratch_dir();
    fs::path f = dir / row.name;
    // A name may have 255 bytes on common file systems. With 250 used, a working name made by
    // adding a longer suffix to this one would be refused.
    ASSERT_LE(row.name.size(), 255u);
    make_audio(fs::path(row.name).extension().string().substr(1), f);
    if (row.setup && !row.setup(f)) {
      std::printf("not run here: %s\n", row.what);
      continue;
    }
    // Taken after the setup, which may change the owner or the link count.
    const struct stat before = stat_of(f);
    const std::string md5 = audio_md5(f);
    ASSERT_NO_THROW(write_track_metadata(f.string(), update(f, "Saved")));
    EXPECT_EQ(read_track_metadata(f.string()).name, "Saved");
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_TRUE(leftovers(dir).empty());
    if (row.check) row.check(f, before);
  }
}

// The same length limit for playlists, first where no file exists and then over an existing one:
// 246 + 4 is 250 bytes.
TEST(SaveSafety, APlaylistOfA250ByteNameIsSavedNewAndOver) {
  fs::path dir = scratch_dir();
  fs::path list = dir / (std::string(246, 'p') + ".m3u");
  std::vector<Track> tracks{Track{.path = (dir / "s.mp3").string(), .name = "s"}};
  ASSERT_NO_THROW(save_m3u(list.string(), tracks));
  EXPECT_EQ(read_file(list), "#EXTM3U\ns.mp3\n");
  tracks.push_back(Track{.path = (dir / "t.mp3").string(), .name = "t"});
  ASSERT_NO_THROW(save_m3u(list.string(), tracks));
  EXPECT_EQ(read_file(list), "#EXTM3U\ns.mp3\nt.mp3\n");
  EXPECT_TRUE(leftovers(dir).empty());
}

// ---- other processes (another user, a crash) ------------------------------------------------

struct ChildResult {
  int exit_code = -1;  // 77: the child could not set the case up
  std::string text;
};

// Runs `fn` in a child process, as the user "nobody" when this one is root; the child ends
// with its result's code and hands its text over. A step that kills the child ends it earlier.
ChildResult in_child(bool as_other_user, const std::function<int(std::string& text)>& fn) {
  // The child hands its text over through a pipe and leaves with _exit, so it neither runs the
  // rest of the tests nor the parent's exit handlers. Memory is copied at the fork: a hook or a
  // folder set in the child does not reach the parent.
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    int code = 0;
    std::string text;
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Real, effective and saved ids are all set, so there is no way back to root.
    if (as_other_user && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
      code = 77;
      text = "could not become another user";
    } else {
      try {
        // An exception must not travel out of the child into the test runner's copy, so it becomes
        // code 1 with its message as the text.
        code = fn(text);
      } catch (const std::exception& e) {
        code = 1;
        text = e.what();
      }
    }
    (void)!::write(pipefd[1], text.data(), text.size());
    ::_exit(code);
  }
  ::close(pipefd[1]);
  // Reads until the child's end of the pipe closes and only then waits for it; the other way
  // round, a child with more text than the pipe holds would never finish. The parent's own write
  // end is closed above, or the reading would not end.
  ChildResult r;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code and gives -1, which matches none of the codes the
  // tests expect.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Differs from 0 for a finished save, 1 for an exception and 77 for a setup that failed, so a test
// can tell that the process died at the chosen step.
constexpr int kCrashed = 42;

// A save whose process dies at `step`; `at_death` runs just before, in the dying process.
ChildResult save_and_die_at(const fs::path& f, SaveStep step, bool as_other_user,
                            const std::function<void(const std::string& working)>& at_death = nullptr) {
  // The child ends inside the hook without unwinding, so no destructor or handler of the save can
  // tidy up. If the chosen step is never reached, the save finishes, the child returns 0 and the
  // caller's check for kCrashed fails.
  return in_child(as_other_user, [&](std::string&) {
    std::string working;
    set_replace_hook([&](SaveStep s, const std::string& file) {
      // The new content is read at the Ready step and kept, because a later step may pass another
      // file to the hook, such as the copy of the original.
      if (s == SaveStep::Ready) working = read_file(file);
      if (s != step) return;
      if (at_death) at_death(working);
      ::_exit(kCrashed);
    });
    write_track_metadata(f.string(), growing_update(f));
    return 0;
  });
}

// Writes the first half of the new content over the original, as a save killed in the
// middle of writing in place leaves it.
void half_written(const fs::path& f, const std::string& working) {
  // Opened without truncating: the bytes after the written half stay as they were, so the file is
  // a mix of new and old.
  Fd out{::open(f.c_str(), O_WRONLY)};
  ASSERT_GE(out.fd, 0);
  ASSERT_EQ(::pwrite(out.fd, working.data(), working.size() / 2, 0), static_cast<ssize_t>(working.size() / 2));
}

// A save that puts a new file in place needs to write to the folder, which is impossible here. The
// test first lets a save die halfway, has the cleanup undo it, and then makes a complete save.
TEST(SaveSafety, AWritableFileInAFolderTheUserCannotWriteIsSavedInPlace) {
  fs::path dir = scratch_dir();
  fs::path folder = dir / "read-only";
  fs::path kept = dir / "kept";
  fs::create_directories(folder);
  fs::create_directories(kept);
  fs::path f = folder / "song.flac";
  make_audio("flac", f);
  const std::string original = read_file(f);
  const std::string md5 = audio_md5(f);
  ::chmod(f.c_str(), 0666);
  // Run as root, the child becomes another user: the song's folder stays root's and is closed to
  // it, while the kept-copy folder is given to it. Otherwise the user stays the same and the
  // folder loses its write permission.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  // The save in the other process: in place, the original's copy in the kept-copy folder.
  auto as_user = [&](const std::function<void()>& body) {
    return in_child(true, [&](std::string& text) {
      // Checked in the child, as the user who will save: the file must be writable and the folder
      // not. Code 77 makes the test skip, since a save that could use the folder would not take
      // the path meant here.
      if (::access(f.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) == 0) {
        text = "the case cannot be set up here";
        return 77;
      }
      // Each body runs in a new process, so the setting has to be made again every time.
      set_kept_copy_folder(kept.string());
      body();
      return 0;
    });
  };
  const struct stat before = stat_of(f);

  // First cut off while writing in place: the start-up cleanup of the kept-copy folder
  // finds the copy and restores the original.
  auto r = as_user([&] {
    set_replace_hook([&](SaveStep s, const std::string& file) {
      // Static because the hook is called once per step, and the content read at Ready is needed
      // at OriginalKept.
      static std::string working;
      if (s == SaveStep::Ready) working = read_file(file);
      if (s == SaveStep::OriginalKept) {
        // The copy must lie in the kept-copy folder, as the song's own folder takes no new files.
        EXPECT_EQ(fs::path(file).parent_path(), kept);
        half_written(f, working);
        ::_exit(kCrashed);
      }
    });
    write_track_metadata(f.string(), growing_update(f));
  });
  if (r.exit_code == 77) GTEST_SKIP() << r.text;
  ASSERT_EQ(r.exit_code, kCrashed) << r.text;
  // Makes sure that the damage was really done, or the restoring below would be checked on an
  // intact file.
  EXPECT_OTHER_BYTES(read_file(f), original);
  EXPECT_EQ(leftovers(kept).size(), 2u);
  // The cleanup runs in another process than the save, so all it can go by is what lies on the
  // disk.
  r = as_user([&] { clean_leftover_saves(kept.string()); });
  ASSERT_EQ(r.exit_code, 0) << r.text;
  EXPECT_SAME_BYTES(read_file(f), original) << "the original was not restored from its copy";
  EXPECT_TRUE(leftovers(kept).empty());

  r = as_user([&] { write_track_metadata(f.string(), update(f, "Saved")); });
  ASSERT_EQ(r.exit_code, 0) << r.text;
  EXPECT_EQ(read_track_metadata(f.string()).name, "Saved");
  EXPECT_EQ(audio_md5(f), md5);
  // The same inode and owner as before show that the file was written in place and not replaced.
  EXPECT_EQ(stat_of(f).st_ino, before.st_ino);
  EXPECT_EQ(stat_of(f).st_uid, before.st_uid);
  EXPECT_TRUE(leftovers(folder).empty());
  // The folder then gets its write permission back, so that the next run's scratch_dir() can empty
  // it.
  EXPECT_TRUE(leftovers(kept).empty());
  ::chmod(folder.c_str(), 0755);
}

TEST(SaveSafety, ASaveCutOffAtAnyStepLeavesTheOriginalOrTheNewFileAndTheNextSaveCleansUp) {
  // Mixed stands for a file half overwritten, which is neither the old nor the new one until it is
  // restored.
  enum class End { Original, New, Mixed };
  struct Row {
    const char* what;
    bool linked;  // a second name: the save writes in place
    SaveStep step;
    bool crash;   // the process dies (else the step throws)
    bool half;    // dies halfway through writing in place
    End end;
    std::size_t left;  // leftovers after the crash
  };
  // At Ready a crash leaves no name in the folder, after Named it leaves one, and a save in place
  // leaves two from the moment the copy is kept. A step that throws leaves nothing, as the save
  // tidies up itself. At Written the two differ: after a crash the complete new content stays,
  // while a failure puts the original back.
  const std::vector<Row> rows = {
      {"by rename, dies with the new content ready", false, SaveStep::Ready, true, false, End::Original, 0},
      {"by rename, dies with the new content named", false, SaveStep::Named, true, false, End::Original, 1},
      {"in place, dies with the new content ready", true, SaveStep::Ready, true, false, End::Original, 0},
      {"in place, dies with the copy kept", true, SaveStep::OriginalKept, true, false, End::Original, 2},
      {"in place, dies halfway through the write", true, SaveStep::OriginalKept, true, true, End::Mixed, 2},
      {"in place, dies with the new content written", true, SaveStep::Written, true, false, End::New, 2},
      {"by rename, fails with the new content ready", false, SaveStep::Ready, false, false, End::Original, 0},
      {"by rename, fails with the new content named", false, SaveStep::Named, false, false, End::Original, 0},
      {"in place, fails with the new content ready", true, SaveStep::Ready, false, false, End::Original, 0},
      {"in place, fails with the copy kept", true, SaveStep::OriginalKept, false, false, End::Original, 0},
      {"in place, fails with the new content written", true, SaveStep::Written, false, false, End::Original, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::path dir = scratch_dir();
    fs::path f = dir / "cut.mp3";
    make_audio("mp3", f);
    id3(f, {text("TIT2", "Before"), text("TCON", "Jazz")});
    // The second link makes the save write in place, since a new file under one name would leave
    // the other with the old content.
    if (row.linked) fs::create_hard_link(f, dir / "second.mp3");
    const std::string original = read_file(f);
    const std::string md5 = audio_md5(f);

    if (row.crash) {
      auto r = save_and_die_at(f, row.step, false, [&](const std::string& working) {
        if (row.half) half_written(f, working);
      });
      ASSERT_EQ(r.exit_code, kCrashed) << r.text;
    } else {
      // Throws only at the row's step and lets the earlier ones pass, so the save has already done
      // its work up to there.
      set_replace_hook([&](SaveStep s, const std::string&) {
        if (s == row.step) throw FileError("cut off");
      });
      try {
        write_track_metadata(f.string(), growing_update(f));
        ADD_FAILURE() << "the save went through";
      } catch (const FileError& e) {
        // The hook's own error must reach the caller, not one from undoing the save.
        EXPECT_EQ(std::string(e.what()), "cut off");
      }
      // Left set, the hook would also stop the save of next.mp3 below.
      set_replace_hook(nullptr);
    }
    const std::string now = read_file(f);
    switch (row.end) {
      case End::Original: EXPECT_SAME_BYTES(now, original); break;
      case End::New: EXPECT_EQ(read_track_metadata(f.string()).name, "Cut off"); break;
      case End::Mixed: EXPECT_OTHER_BYTES(now, original); break;
    }
    // Checked before the next save, which removes these files.
    EXPECT_EQ(leftovers(dir).size(), row.left);

    // The next save in the folder settles what the cut-off save left.
    fs::path next = dir / "next.mp3";
    make_audio("mp3", next);
    // It is a different file that is saved here: the cleanup covers the folder and does not depend
    // on the damaged song being saved again.
    ASSERT_NO_THROW(write_track_metadata(next.string(), update(next, "Next")));
    EXPECT_TRUE(leftovers(dir).empty());
    // Both an untouched and a mixed file must now hold the original bytes. Only a completely
    // written new content is kept as it is.
    if (row.end != End::New) {
      EXPECT_SAME_BYTES(read_file(f), original) << "the original was not restored";
    }
    EXPECT_EQ(audio_md5(f), md5);
    // Restoring has to write into the existing file too; putting the copy in place by a rename
    // would leave a linked song with a count of 1.
    EXPECT_EQ(stat_of(f).st_nlink, row.linked ? 2u : 1u);
  }
}

// Leaving a stray file costs some space, deleting or restoring a wrong one costs the user's data,
// so in doubt the cleanup touches nothing.
TEST(SaveSafety, TheCleanupLeavesWhatItCannotProveOursAndRedundant) {
  fs::path dir = scratch_dir();
  fs::path f = dir / "a.mp3";
  make_audio("mp3", f);
  fs::create_hard_link(f, dir / "b.mp3");
  // A save cut off with its copy kept; then the file is replaced by another one.
  ASSERT_EQ(save_and_die_at(f, SaveStep::OriginalKept, false).exit_code, kCrashed);
  ASSERT_EQ(leftovers(dir).size(), 2u);
  // Removing the name and writing it again makes a new file, while b.mp3 still holds the old one.
  // Restoring the kept copy over a.mp3 would now destroy unrelated content.
  fs::remove(f);
  write_file(f, "another file by now");
  // Names like ours that are not ours, and a record that does not read.
  const std::vector<std::string> foreign = {".melodrift-save-0123456789abcdeg.new", ".melodrift-save-0123.orig",
                                            ".melodrift-save-0123456789abcdef.rec"};
  for (const auto& n : foreign) write_file(dir / n, "user data");
  // A copy whose record cannot be read: nothing tells which file it belongs to, so it has to stay.
  write_file(dir / ".melodrift-save-0123456789abcdef.orig", "user data");
  auto before = leftovers(dir);
  std::sort(before.begin(), before.end());

  clean_leftover_saves(dir.string());
  auto after = leftovers(dir);
  std::sort(after.begin(), after.end());
  // All six names are still there: the two from the cut-off save and the four written by hand.
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_file(f), "another file by now");
}

// ---- layouts a save refuses, and the audio bytes ---------------------------------------------

std::string le32_bytes(std::uint32_t v) {
  // Lowest byte first, as RIFF sizes are stored: 1000 is 0x3E8 and gives E8 03 00 00.
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

void set_wav_data_size(const fs::path& f, std::int64_t delta_from_real) {
  std::string b = read_file(f);
  const auto at = b.find("data");
  ASSERT_NE(at, std::string::npos);
  // Everything after the chunk's 4-byte name and 4-byte size counts as its data, so this takes the
  // data chunk to be the last one in the file.
  const std::uint32_t real = static_cast<std::uint32_t>(b.size() - at - 8);
  // A delta of 0 is a case of its own and writes the size 0, not the real size. With 1000 the
  // chunk claims to run 1000 bytes past the end of the file.
  b.replace(at + 4, 4, le32_bytes(static_cast<std::uint32_t>(delta_from_real == 0 ? 0 : real + delta_from_real)));
  write_file(f, b);
}

// For these layouts the right answer is an error with its exact message, an unchanged file and
// nothing left in the folder.
TEST(SaveSafety, FilesWhoseTagsCannotBeKeptWholeAreRefusedUnchanged) {
  struct Row {
    const char* what;
    const char* kind;
    std::function<void(const fs::path& f)> setup;
    const char* message;
  };
  // An ID3v2.4 tag with the fields a second tag brings, put at `where` (0: right after the
  // first tag, 1: after the audio); `first` says whether an ID3v2.3 tag leads the file.
  auto second_tag = [](int where, bool first) {
    // Tags a second song with TagLib and cuts off its tag, whose full length is worked out from
    // the 10-byte header. The pieces are then joined by hand, since a tag library would not
    // normally write such a file.
    return [where, first](const fs::path& f) {
      fs::path second = f.parent_path() / "second.mp3";
      make_audio("mp3", second);
      id3(second, {text("TRCK", "3/9"), text("TPOS", "1/2"), text("TDRC", "1999"), text("TCON", "Ska"),
                   text("TPE2", "Band"), text("TPUB", "Label"), apic("image/jpeg", Pic::FrontCover, picture_bytes(64, 5))});
      const std::string b = read_file(second);
      const std::string tag2 = b.substr(0, id3v2_tag_size(b.substr(0, 10)));
      fs::remove(second);
      if (first) id3(f, {text("TIT2", "First")}, 3);
      const std::string a = read_file(f);
      // Used only when the second tag goes right behind the first, to split the file at the end of
      // its leading tag.
      const std::size_t lead = id3v2_tag_size(a.substr(0, 10));
      write_file(f, where == 0 ? a.substr(0, lead) + tag2 + a.substr(lead) : a + tag2);
    };
  };
  const std::vector<Row> rows = {
      {"an ID3v2.3 tag followed by an ID3v2.4 tag", "mp3", second_tag(0, true), kSeveralId3Tags},
      {"an ID3v2.3 tag and an ID3v2.4 tag after the audio", "mp3", second_tag(1, true), kSeveralId3Tags},
      {"an ID3v2 tag after the audio only", "mp3", second_tag(1, false), kId3NotAtStart},
      {"a WAVE data chunk of size 0", "wav", [](const fs::path& f) { set_wav_data_size(f, 0); }, kBadChunkSizes},
      {"a WAVE data chunk running past the end", "wav", [](const fs::path& f) { set_wav_data_size(f, 1000); },
       kBadChunkSizes},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::path dir = scratch_dir();
    fs::path f = dir / (std::string("r.") + row.kind);
    make_audio(row.kind, f);
    row.setup(f);
    const std::string before = read_file(f);
    try {
      write_track_metadata(f.string(), update(f, "New"));
      ADD_FAILURE() << "saved";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    // Compares the complete content, so even a change that leaves the tags readable would be
    // found.
    EXPECT_SAME_BYTES(read_file(f), before);
    EXPECT_TRUE(leftovers(dir).empty());
  }
}

// Two sides of the same digest: it must not change when only the tags do, and it must change when
// a single byte of sound does. The first alone would also hold for a digest that looks at nothing.
TEST(SaveSafety, TheAudioBytesOfEveryContainerAreFoundAndKeptByASave) {
  for (const char* kind : {"mp3", "aac", "flac", "wav", "m4a", "ogg"}) {
    SCOPED_TRACE(kind);
    fs::path dir = scratch_dir();
    fs::path f = dir / (std::string("p.") + kind);
    make_audio(kind, f);
    const Container c = container_for_extension(kind);
    auto digest = [&](const fs::path& p) {
      Fd in{::open(p.c_str(), O_RDONLY)};
      return audio_payload_digest(in.fd, c);
    };
    const Digest before = digest(f);
    // A 3000-byte picture enlarges the tags, so the sound may well lie at another offset
    // afterwards; the digest must follow it.
    ASSERT_NO_THROW(write_track_metadata(f.string(), update(f, "Tagged", data_url("image/png", picture_bytes(3000, 4)))));
    EXPECT_EQ(digest(f), before) << "a tag save changed what counts as the audio";

    // One byte of sound changed is seen.
    std::string b = read_file(f);
    const std::string marker = c == Container::Mp4 ? "mdat" : c == Container::Wav ? "data" : "";
    // MP4 and WAV name their sound, so the byte is taken 108 bytes past the start of that name.
    // The others have no such marker, and three quarters into the file is well behind the tags and
    // the picture at its front.
    const std::size_t at = marker.empty() ? b.size() * 3 / 4 : b.find(marker) + 8 + 100;
    // Flipping bits with a non-zero mask changes the byte whatever its value was.
    b[at] = static_cast<char>(b[at] ^ 0x55);
    write_file(f, b);
    EXPECT_NE(digest(f), before);
  }
}

}  // namespace
}  // namespace md::testing

namespace md::testing {
namespace {

// What `fn` writes to standard error (the descriptor itself, as the media library writes it).
std::string stderr_of(const fs::path& out, const std::function<void()>& fn) {
  // Flushed before and after the switch, so that text from before does not land in the file and
  // text from fn does not miss it.
  std::fflush(stderr);
  // Keeps a second descriptor to the real standard error, through which it is put back after fn
  // has run.
  int saved = ::dup(2);
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return read_file(out);
}

// The probe has to treat a file without a usable duration as a normal case: no value, and no
// message from the library on the terminal.
TEST(DurationProbe, AnOddFileLeavesStandardErrorQuiet) {
  fs::path dir = scratch_dir();
  fs::path f = dir / "odd.aac";
  // The first two bytes look like the start of an ADTS frame, so the file passes for AAC at first
  // sight, but only zeros follow. The length is given because these bytes are data, not text.
  write_file(f, std::string("\xff\xf1", 2) + std::string(500, '\0'));
  std::optional<double> secs;
  const std::string said = stderr_of(dir / "stderr.txt", [&] { secs = probe_duration_seconds(f.string()); });
  EXPECT_EQ(said, "");
  EXPECT_FALSE(secs.has_value());
}

}  // namespace
}  // namespace md::testing
