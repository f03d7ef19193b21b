// File associations against the real freedesktop files, GIO and xdg-mime, in a home of
// its own: the process's XDG folders point into a fresh temporary folder before GLib
// reads them (main below), and each test starts with empty ones.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "commands/system/associations.h"

namespace fs = std::filesystem;

namespace md::system {
namespace {

// Set in main before the tests run, because each fixture object builds its program path from it.
fs::path g_home;

// A missing file reads as an empty string, so a test can poll for a file that does not exist yet.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole content. The temporary stream closes at the end of its statement, so the text
// is written out before the mode is set; scripts need the explicit mode because a new file is not
// executable.
void write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// Runs a command line and gives its standard output without the final line break.
std::string output_of(const std::string& command) {
  // A command that cannot be started and one that prints nothing both give an empty string. The
  // exit status is dropped, so a caller that needs it has the shell print it, as the validator
  // check does with "echo rc=$?".
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The shell's "command -v" prints something for a program it finds and nothing otherwise.
bool have(const char* program) { return output_of(std::string("command -v ") + program) != ""; }

// GIO learns of changed files through its file monitors: wait until it agrees.
template <typename F>
bool eventually(F f) {
  // The steady clock keeps the ten-second limit independent of changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last try, so a change that landed during the final sleep still counts.
  return f();
}

// Gives each test a runnable program at exe and a rival entry, other.desktop, that handles
// audio/mpeg and audio/flac. toggle() runs the code under test against these folders, and the
// other helpers read the outcome back through separate routes: the raw file, GKeyFile, xdg-mime
// and GIO. A test can thus tell a wrong file from a reader that has not caught up.
class Associations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Emptied, not removed: GIO's monitors keep watching the folders themselves.
    fs::create_directories(dirs.applications_dir());
    fs::create_directories(dirs.config_home);
    for (const auto& d : {fs::path(dirs.applications_dir()), fs::path(dirs.config_home)})
      for (const auto& f : fs::directory_iterator(d)) fs::remove_all(f.path());
    // The program the entry names: GIO only lists entries whose program exists.
    write(exe, "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
    // Another player that knows audio files.
    write(dirs.applications_dir() + "/other.desktop",
          "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %F\n"
          "MimeType=audio/mpeg;audio/flac;\n");
  }

  // The callbacks are evaluated when the code under test calls them. The tests expect one
  // announcement for an activation, a second for the deactivation after it, and none for a refused
  // call.
  bool toggle(std::string_view ext, bool active) {
    AssociationEnv env{[this] { return exe.string(); }, [this] { ++announced; }, dirs};
    return toggle_file_association(ext, active, env);
  }
  std::string mimeapps() { return read(dirs.mimeapps_file()); }
  // The keys of our desktop entry with their values as written.
  std::map<std::string, std::string> entry_keys() {
    std::map<std::string, std::string> out;
    // A missing or unreadable entry leaves the map empty, so the comparisons made on it fail
    // without a crash.
    GKeyFile* k = g_key_file_new();
    if (g_key_file_load_from_file(k, dirs.desktop_entry_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar** keys = g_key_file_get_keys(k, G_KEY_FILE_DESKTOP_GROUP, nullptr, nullptr);
      for (gchar** p = keys; p && *p; ++p) {
        // GLib hands over ownership of each value and of the key list, hence g_free here and
        // g_strfreev after the loop.
        gchar* v = g_key_file_get_string(k, G_KEY_FILE_DESKTOP_GROUP, *p, nullptr);
        out[*p] = v ? v : "";
        g_free(v);
      }
      g_strfreev(keys);
    }
    g_key_file_free(k);
    return out;
  }
  std::string xdg_default(const std::string& type) {
    // Both variables are removed for the child process, so that neither the desktop name nor the
    // session bus of the machine running the tests steers the answer.
    return output_of("env -u XDG_CURRENT_DESKTOP -u DBUS_SESSION_BUS_ADDRESS xdg-mime query default " + type);
  }
  std::string gio_default(const std::string& type) {
    // No default becomes an empty string, which can never equal an entry's id.
    return desktop::default_application_for_type(type).value_or("");
  }

  // Taken anew for each fixture object, by which time main has pointed the XDG variables into
  // g_home.
  desktop::XdgDirs dirs = desktop::XdgDirs::current();
  fs::path exe = g_home / "bin" / "melodrift";
  int announced = 0;
};

TEST_F(Associations, TheFoldersAreTheTestsOwn) {
  // SetUp deletes everything inside these folders, so main's redirection must have taken effect.
  EXPECT_EQ(dirs.data_home, (g_home / "data").string());
  EXPECT_EQ(dirs.config_home, (g_home / "config").string());
}

TEST_F(Associations, ExtensionsHaveTheirSharedMimeInfoTypes) {
  EXPECT_EQ(desktop::mime_types_for_extension(".mp3"), std::vector<std::string>{"audio/mpeg"});
  EXPECT_EQ(desktop::mime_types_for_extension(".cue"), std::vector<std::string>{"application/x-cue"});
  auto ogg = desktop::mime_types_for_extension(".ogg");
  ASSERT_FALSE(ogg.empty());
  EXPECT_EQ(ogg[0], "audio/ogg");
  EXPECT_NE(std::find(ogg.begin(), ogg.end(), "audio/x-vorbis+ogg"), ogg.end());
  // Video in Ogg is not ours, nor is Opus (its own extension).
  EXPECT_EQ(std::find(ogg.begin(), ogg.end(), "video/ogg"), ogg.end());
  EXPECT_EQ(std::find(ogg.begin(), ogg.end(), "audio/x-opus+ogg"), ogg.end());
  for (auto e : kAssociationExtensions) EXPECT_FALSE(desktop::mime_types_for_extension(e).empty()) << e;
}

TEST_F(Associations, ActivationMakesTheDesktopOpenTheTypeWithUs) {
  ASSERT_TRUE(toggle(".mp3", true));
  EXPECT_EQ(announced, 1);
  // xdg-mime is a new process that looks at the files afresh, so it is asked once. GIO inside this
  // process may lag behind, so the checks that depend on it are polled.
  EXPECT_EQ(xdg_default("audio/mpeg"), "melodrift.desktop");
  EXPECT_TRUE(eventually([&] { return gio_default("audio/mpeg") == "melodrift.desktop"; }));
  EXPECT_TRUE(eventually([&] { return check_file_associations()[".mp3"]; }));
  // False although our entry lists audio/flac in MimeType: the check is about being the default
  // for a type, not about being able to open it.
  EXPECT_FALSE(check_file_associations()[".flac"]);

  // The entry: our program, the comment, every type of the eight extensions.
  auto entry = entry_keys();
  EXPECT_EQ(entry["Name"], "Melodrift");
  EXPECT_EQ(entry["Comment"], "A High-Performance Music Player");
  EXPECT_EQ(entry["Exec"], exe.string() + " %F");
  EXPECT_EQ(entry["Categories"], "AudioVideo;Audio;Player;");
  for (const char* t : {"audio/mpeg;", "audio/flac;", "audio/x-wav;", "audio/mp4;", "audio/ogg;",
                        "audio/x-vorbis+ogg;", "audio/x-mpegurl;", "audio/x-scpls;", "application/x-cue;"})
    EXPECT_NE(entry["MimeType"].find(t), std::string::npos) << t;
  // Skipped where the validator is not installed. With both streams captured, exactly "rc=0" means
  // success and not a single warning.
  if (have("desktop-file-validate"))
    EXPECT_EQ(output_of("desktop-file-validate '" + dirs.desktop_entry_file() + "' 2>&1; echo rc=$?"), "rc=0");

  // Repeating it changes nothing and answers true again.
  std::string before = mimeapps();
  ASSERT_TRUE(toggle(".mp3", true));
  EXPECT_EQ(mimeapps(), before);
}

TEST_F(Associations, DeactivationTakesBackOnlyOursAndKeepsEveryOtherLine) {
  // The starting file names our entry only under Removed Associations, and has another program's
  // defaults, a comment and an added association that must all survive.
  write(dirs.mimeapps_file(),
        "# kept by hand\n"
        "[Default Applications]\n"
        "audio/flac=other.desktop\n"
        "text/plain=editor.desktop\n"
        "\n"
        "[Added Associations]\n"
        "audio/mpeg=other.desktop;\n"
        "[Removed Associations]\n"
        "audio/mpeg=melodrift.desktop;\n");
  ASSERT_TRUE(toggle(".mp3", true));
  EXPECT_EQ(xdg_default("audio/mpeg"), "melodrift.desktop");
  EXPECT_TRUE(eventually([&] { return gio_default("audio/mpeg") == "melodrift.desktop"; }));

  ASSERT_TRUE(toggle(".mp3", false));
  EXPECT_EQ(announced, 2);
  std::string text = mimeapps();
  for (const char* kept : {"# kept by hand\n", "audio/flac=other.desktop\n", "text/plain=editor.desktop\n",
                           "audio/mpeg=other.desktop;\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  // The search covers every section, so the Removed Associations line from the start must be gone
  // as well.
  EXPECT_EQ(text.find("melodrift.desktop"), std::string::npos) << text;
  EXPECT_NE(xdg_default("audio/mpeg"), "melodrift.desktop");
  // With our default gone, GIO falls back to the entry under Added Associations.
  EXPECT_TRUE(eventually([&] { return gio_default("audio/mpeg") == "other.desktop"; }));
  EXPECT_TRUE(eventually([&] { return !check_file_associations()[".mp3"]; }));

  // Another program's default is never ours to take back.
  ASSERT_TRUE(toggle(".flac", false));
  EXPECT_NE(mimeapps().find("audio/flac=other.desktop\n"), std::string::npos);
}

TEST_F(Associations, TheCheckFollowsWhatAnotherProgramChose) {
  ASSERT_TRUE(toggle(".flac", true));
  // GIO must first be seen to agree with our own change; otherwise the false expected below could
  // be left over from before the activation.
  ASSERT_TRUE(eventually([&] { return check_file_associations()[".flac"]; }));
  // Another program takes the type over in the same file.
  write(dirs.mimeapps_file(), "[Default Applications]\naudio/flac=other.desktop\n");
  EXPECT_TRUE(eventually([&] { return !check_file_associations()[".flac"]; }));
  EXPECT_EQ(xdg_default("audio/flac"), "other.desktop");
  // And gives it back by hand.
  write(dirs.mimeapps_file(), "[Default Applications]\naudio/flac=melodrift.desktop\n");
  EXPECT_TRUE(eventually([&] { return check_file_associations()[".flac"]; }));
}

TEST_F(Associations, AFileThatDoesNotParseIsLeftAsItIs) {
  // The second line is neither a group, a comment nor a key with a value, so parsing fails. Both
  // directions must refuse and keep every byte.
  const std::string broken = "[Default Applications]\nthis line has no equals sign\naudio/mpeg=other.desktop\n";
  write(dirs.mimeapps_file(), broken);
  for (bool active : {true, false}) {
    EXPECT_FALSE(toggle(".mp3", active));
    EXPECT_EQ(mimeapps(), broken);
  }
  EXPECT_EQ(announced, 0);
  // A refused activation leaves no desktop entry behind either, so nothing is half done.
  EXPECT_FALSE(fs::exists(dirs.desktop_entry_file()));
}

TEST_F(Associations, OnlyTheEightExtensionsAreAccepted) {
  // Near misses: an unlisted extension, wrong case, a missing dot, a trailing space, path-like
  // text and our own entry's id. The whole string has to match, and a refusal creates no file.
  for (const char* ext : {".aac", "", "x\\y", "Melodrift.Audio", ".MP3", "mp3", ".mp3 ", "../.mp3", "melodrift.desktop"}) {
    EXPECT_FALSE(toggle(ext, true)) << ext;
    EXPECT_FALSE(toggle(ext, false)) << ext;
  }
  EXPECT_EQ(announced, 0);
  EXPECT_FALSE(fs::exists(dirs.mimeapps_file()));
  EXPECT_FALSE(fs::exists(dirs.desktop_entry_file()));
}

TEST_F(Associations, WithoutItsOwnPathTheProgramIsNotNamed) {
  // An empty string plays a program that cannot tell its own path. Activation must then fail
  // before the defaults file is created, as there is nothing to put on the Exec line.
  AssociationEnv env{[] { return std::string(); }, [this] { ++announced; }, dirs};
  EXPECT_FALSE(toggle_file_association(".mp3", true, env));
  EXPECT_FALSE(fs::exists(dirs.mimeapps_file()));
  EXPECT_EQ(announced, 0);
}

TEST_F(Associations, AFreshUserHasEightMembersAllFalse) {
  auto r = check_file_associations();
  // Every extension has its key even when false. at() throws for a missing key, where operator[]
  // would quietly add a false one.
  ASSERT_EQ(r.size(), 8u);
  for (auto e : kAssociationExtensions) EXPECT_FALSE(r.at(std::string(e))) << e;
}

// A program whose path holds what the Exec rules reserve still starts with the file. (GIO
// looks the program up before expanding "%%", so a '%' in the path is left out here.)
TEST_F(Associations, TheExecLineStartsThePathAsGiven) {
  const fs::path odd = g_home / "a b \"q\" $HOME `x` 'y' back\\slash; (z)" / "melodrift";
  const fs::path out = g_home / "launched.txt";
  // The script writes its own path and then each argument on a separate line, so the file shows
  // exactly what the launch passed on.
  write(odd, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out.string() + "'\n", fs::perms::owner_all);
  desktop::DesktopEntry e = association_entry(odd.string());
  const fs::path entry = g_home / "odd.desktop";
  write(entry, desktop::desktop_entry_text(e));
  // GIO returns null when it cannot load the entry, which includes not finding the program named
  // in Exec.
  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(app, nullptr);
  GFile* song = g_file_new_for_path("/music/x y.mp3");
  // A one-node list on the stack: the data is song, and both links are null. Nothing was allocated
  // for it, so there is no list to free.
  GList files{song, nullptr, nullptr};
  GError* err = nullptr;
  EXPECT_TRUE(g_app_info_launch(G_APP_INFO(app), &files, nullptr, &err)) << (err ? err->message : "");
  if (err) g_error_free(err);
  g_object_unref(song);
  g_object_unref(app);
  // The launch does not wait for the script, so the output is polled. The song must arrive as one
  // argument, not split at its space.
  EXPECT_TRUE(eventually([&] { return read(out) == odd.string() + "\n/music/x y.mp3\n"; })) << read(out);
}

}  // namespace
}  // namespace md::system

int main(int argc, char** argv) {
  // mkdtemp fills in the X characters in place, so this must be a writable array; afterwards it
  // holds the real folder name, which setenv copies.
  char tmpl[] = "/tmp/md-assoc-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  md::system::g_home = tmpl;
  fs::create_directories(md::system::g_home / "etc-xdg");
  ::setenv("HOME", tmpl, 1);
  ::setenv("XDG_DATA_HOME", (md::system::g_home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (md::system::g_home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (md::system::g_home / "cache").c_str(), 1);
  // No system-wide choices: only what the tests write decides.
  ::setenv("XDG_CONFIG_DIRS", (md::system::g_home / "etc-xdg").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  // The error_code form does not throw on failure, so a cleanup problem cannot replace the test
  // result in rc.
  fs::remove_all(md::system::g_home, ec);
  return rc;
}
