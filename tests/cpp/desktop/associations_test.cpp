#include <gtest/gtest.h>

#include <set>

#include "commands/system/associations.h"

namespace md::system {
namespace {

using desktop::RegValue;
using desktop::reg_sz;

// The store with chosen keys that cannot be created or opened.
class FailingRegistry : public desktop::RegistryStore {
 public:
  std::set<std::string> refuse;
  bool create_key(std::string_view path) override {
    return !refuse.count(std::string(path)) && RegistryStore::create_key(path);
  }
  bool open_key(std::string_view path) override {
    return !refuse.count(std::string(path)) && RegistryStore::open_key(path);
  }
};

struct Toggle {
  int announced = 0;
  std::string exe = "/opt/melodrift/melodrift";
  bool operator()(desktop::Registry& r, std::string_view ext, bool active) {
    AssociationEnv env{[this] { return exe; }, [this] { ++announced; }};
    return toggle_file_association(r, ext, active, env);
  }
};

std::optional<std::string> text(desktop::Registry& r, std::string_view key, std::string_view name) {
  auto v = r.query_value(key, name);
  if (!v) return std::nullopt;
  return desktop::registry_text(*v);
}

TEST(FileAssociation, FirstActivationWritesTheWholeLayout) {
  FailingRegistry r;
  Toggle toggle;
  ASSERT_TRUE(toggle(r, ".mp3", true));
  EXPECT_EQ(toggle.announced, 1);
  EXPECT_EQ(text(r, "Software\\Classes\\Melodrift.Audio", ""), "Melodrift Audio File");
  EXPECT_EQ(text(r, "Software\\Classes\\Melodrift.Audio\\DefaultIcon", ""), "/opt/melodrift/melodrift,0");
  EXPECT_EQ(text(r, "Software\\Classes\\Melodrift.Audio\\shell\\open\\command", ""),
            "\"/opt/melodrift/melodrift\" \"%1\"");
  EXPECT_EQ(text(r, "Software\\Melodrift\\Capabilities", "ApplicationDescription"), "A High-Performance Music Player");
  EXPECT_EQ(text(r, "Software\\Melodrift\\Capabilities", "ApplicationName"), "Melodrift");
  for (auto e : kAssociationExtensions)
    EXPECT_EQ(text(r, "Software\\Melodrift\\Capabilities\\FileAssociations", e), "Melodrift.Audio") << e;
  EXPECT_FALSE(r.open_key("Software\\RegisteredApplications"));  // never created
  EXPECT_EQ(text(r, "Software\\Classes\\.mp3", ""), "Melodrift.Audio");
  EXPECT_EQ(r.query_value("Software\\Classes\\.mp3\\OpenWithProgids", "Melodrift.Audio"), reg_sz(""));

  // Repeated, and once the registered-applications key exists, its value is written too.
  ASSERT_TRUE(r.create_key("Software\\RegisteredApplications"));
  ASSERT_TRUE(toggle(r, ".MP3", true));
  EXPECT_EQ(text(r, "Software\\RegisteredApplications", "Melodrift"), "Software\\Melodrift\\Capabilities");
  EXPECT_EQ(toggle.announced, 2);
}

TEST(FileAssociation, ActivationReplacesAnotherDefaultAndKeepsOtherOpenWithEntries) {
  FailingRegistry r;
  r.create_key("Software\\Classes\\.flac\\OpenWithProgids");
  r.set_value("Software\\Classes\\.flac", "", reg_sz("Other.Player"));
  r.set_value("Software\\Classes\\.flac\\OpenWithProgids", "Other.Player", reg_sz(""));
  Toggle toggle;
  ASSERT_TRUE(toggle(r, ".flac", true));
  EXPECT_EQ(text(r, "Software\\Classes\\.flac", ""), "Melodrift.Audio");
  EXPECT_TRUE(r.query_value("Software\\Classes\\.flac\\OpenWithProgids", "Other.Player"));
  EXPECT_TRUE(r.query_value("Software\\Classes\\.flac\\OpenWithProgids", "Melodrift.Audio"));
}

TEST(FileAssociation, FailingKeysDecideTheAnswer) {
  struct Case {
    const char* refused;
    bool want;
    int announced;
  } cases[] = {
      {"Software\\Classes", false, 0},
      {"Software\\Classes\\Melodrift.Audio", false, 0},
      {"Software\\Classes\\Melodrift.Audio\\shell\\open\\command", false, 0},
      {"Software\\Classes\\.ogg", false, 0},
      {"Software\\Classes\\Melodrift.Audio\\DefaultIcon", true, 1},
      {"Software\\Melodrift", true, 1},
      {"Software\\Melodrift\\Capabilities", true, 1},
      {"Software\\Melodrift\\Capabilities\\FileAssociations", true, 1},
      {"Software\\Classes\\.ogg\\OpenWithProgids", true, 1},
  };
  for (const auto& c : cases) {
    FailingRegistry r;
    r.create_key("Software\\RegisteredApplications");
    r.refuse.insert(c.refused);
    Toggle toggle;
    EXPECT_EQ(toggle(r, ".ogg", true), c.want) << c.refused;
    EXPECT_EQ(toggle.announced, c.announced) << c.refused;
  }
  // Below a failed command key nothing further is written; what came before stays.
  FailingRegistry r;
  r.create_key("Software\\RegisteredApplications");
  r.refuse.insert("Software\\Classes\\Melodrift.Audio\\shell\\open\\command");
  Toggle toggle;
  EXPECT_FALSE(toggle(r, ".ogg", true));
  EXPECT_EQ(text(r, "Software\\Classes\\Melodrift.Audio", ""), "Melodrift Audio File");
  EXPECT_FALSE(r.open_key("Software\\Melodrift"));
  EXPECT_FALSE(r.query_value("Software\\RegisteredApplications", "Melodrift"));
  EXPECT_FALSE(r.open_key("Software\\Classes\\.ogg"));

  // Without Capabilities the registered-application value still names it.
  FailingRegistry r2;
  r2.create_key("Software\\RegisteredApplications");
  r2.refuse.insert("Software\\Melodrift\\Capabilities");
  EXPECT_TRUE(toggle(r2, ".ogg", true));
  EXPECT_EQ(text(r2, "Software\\RegisteredApplications", "Melodrift"), "Software\\Melodrift\\Capabilities");
}

TEST(FileAssociation, NoExecutablePathLeavesEmptyTextInItsPlace) {
  FailingRegistry r;
  Toggle toggle;
  toggle.exe = "";
  ASSERT_TRUE(toggle(r, ".wav", true));
  EXPECT_EQ(text(r, "Software\\Classes\\Melodrift.Audio\\DefaultIcon", ""), ",0");
  EXPECT_EQ(text(r, "Software\\Classes\\Melodrift.Audio\\shell\\open\\command", ""), "\"\" \"%1\"");
}

TEST(FileAssociation, DeactivationResetsOnlyAnExactProgIdDefault) {
  struct Case {
    const char* what;
    RegValue stored;
    std::optional<RegValue> after;
  } cases[] = {
      {"exact", reg_sz("Melodrift.Audio"), reg_sz("")},
      {"expand sz", RegValue{desktop::kRegExpandSz, reg_sz("Melodrift.Audio").data}, reg_sz("")},
      {"several NULs", RegValue{desktop::kRegSz, [] {
                                  auto d = reg_sz("Melodrift.Audio").data;
                                  d.insert(d.end(), {0, 0, 0, 0});
                                  return d;
                                }()},
       reg_sz("")},
      {"lower case", reg_sz("melodrift.audio"), reg_sz("melodrift.audio")},
      {"trailing blank", reg_sz("Melodrift.Audio "), reg_sz("Melodrift.Audio ")},
      {"another program", reg_sz("Other.Player"), reg_sz("Other.Player")},
  };
  for (const auto& c : cases) {
    FailingRegistry r;
    Toggle toggle;
    ASSERT_TRUE(toggle(r, ".m4a", true));
    r.set_value("Software\\Classes\\.m4a", "", c.stored);
    EXPECT_TRUE(toggle(r, ".m4a", false)) << c.what;
    EXPECT_EQ(r.query_value("Software\\Classes\\.m4a", ""), c.after) << c.what;
    EXPECT_FALSE(r.query_value("Software\\Classes\\.m4a\\OpenWithProgids", "Melodrift.Audio")) << c.what;
    EXPECT_TRUE(r.open_key("Software\\Classes\\.m4a\\OpenWithProgids")) << c.what;
    EXPECT_EQ(toggle.announced, 2) << c.what;
    // The shared entries stay.
    EXPECT_TRUE(r.open_key("Software\\Classes\\Melodrift.Audio\\shell\\open\\command"));
    EXPECT_TRUE(r.query_value("Software\\Melodrift\\Capabilities\\FileAssociations", ".cue"));
  }
}

TEST(FileAssociation, DeactivationWithoutAKeyStillAnswersTrue) {
  FailingRegistry r;
  Toggle toggle;
  EXPECT_TRUE(toggle(r, ".pls", false));
  EXPECT_TRUE(toggle(r, ".pls", false));
  EXPECT_EQ(toggle.announced, 2);
  EXPECT_FALSE(r.open_key("Software\\Classes\\.pls"));
  r.refuse.insert("Software\\Classes");
  EXPECT_FALSE(toggle(r, ".pls", false));
  EXPECT_EQ(toggle.announced, 2);
}

TEST(AssociationCheck, UserChoiceFirstThenClassDefault) {
  const std::string choice = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
  FailingRegistry r;
  auto set = [&](const std::string& key, const char* name, RegValue v) {
    r.create_key(key);
    r.set_value(key, name, v);
  };
  set("Software\\Classes\\.mp3", "", reg_sz("Melodrift.Audio"));                    // class default only
  set(choice + ".flac\\UserChoice", "ProgId", reg_sz("Other"));                      // choice elsewhere,
  set("Software\\Classes\\.flac", "", reg_sz("Melodrift.Audio"));                   // class default ours
  set(choice + ".wav\\UserChoice", "ProgId", reg_sz("Melodrift.Audio"));            // choice alone
  set(choice + ".m4a\\UserChoice", "ProgId", RegValue{desktop::kRegDword, {1, 0, 0, 0}});
  set("Software\\Classes\\.m4a", "", RegValue{desktop::kRegMultiSz, reg_sz("Melodrift.Audio").data});
  set("Software\\Classes\\.ogg", "", reg_sz("Melodrift.Audio "));                  // trailing blank
  set("Software\\Classes\\.m3u", "", RegValue{desktop::kRegBinary, reg_sz("Melodrift.Audio").data});
  set("Software\\Classes\\.pls", "", reg_sz("MELODRIFT.AUDIO"));
  auto got = check_file_associations(r);
  std::map<std::string, bool> want = {{".mp3", true},  {".flac", true}, {".wav", true},  {".m4a", true},
                                      {".ogg", false}, {".m3u", false}, {".pls", false}, {".cue", false}};
  EXPECT_EQ(got, want);

  // Without a readable classes key only the user choices decide.
  r.refuse.insert("Software\\Classes");
  auto only_choice = check_file_associations(r);
  EXPECT_TRUE(only_choice[".wav"]);
  EXPECT_FALSE(only_choice[".mp3"]);
  EXPECT_EQ(only_choice.size(), 8u);
}

TEST(AssociationCheck, FollowsTheTogglesRoundTrip) {
  FailingRegistry r;
  Toggle toggle;
  EXPECT_EQ(check_file_associations(r).count(".cue"), 1u);
  toggle(r, ".cue", true);
  EXPECT_TRUE(check_file_associations(r)[".cue"]);
  EXPECT_FALSE(check_file_associations(r)[".mp3"]);  // the capabilities list does not count
  toggle(r, ".cue", false);
  EXPECT_FALSE(check_file_associations(r)[".cue"]);
}

}  // namespace
}  // namespace md::system
