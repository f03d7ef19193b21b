/*
 * Checks the encoding of registry text and the JSON file in which keys and values are kept. reg_sz
 * and registry_text are first tested as inverses, then reading is tried on values reg_sz would not
 * produce. The RegistryFile fixture takes RegistryStore through load, edit, commit and reload.
 * load returns a store even when it fails, so a caller has to look at the error text or usable().
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop/registry.h"

namespace md::desktop {
namespace {

// Builds a value from UTF-16 units, low byte first, so 0xD800 is stored as 00 D8. No NUL is added,
// which lets a case leave it out. The odd byte is an 'A', so it would show up in the text if it
// were read.
RegValue raw(std::uint32_t type, std::vector<std::uint16_t> units, bool odd_byte = false) {
  RegValue v{type, {}};
  for (auto u : units) {
    v.data.push_back(std::uint8_t(u & 0xFF));
    v.data.push_back(std::uint8_t(u >> 8));
  }
  if (odd_byte) v.data.push_back(0x41);
  return v;
}

TEST(RegistryText, StoredTextIsUtf16WithOneNul) {
  EXPECT_EQ(reg_sz("").data, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(reg_sz("A\xC3\xA9").data, (std::vector<std::uint8_t>{'A', 0, 0xE9, 0, 0, 0}));
  // Outside the BMP: a surrogate pair.
  EXPECT_EQ(reg_sz("\xF0\x9F\x8E\xB5").data, (std::vector<std::uint8_t>{0x3C, 0xD8, 0xB5, 0xDF, 0, 0}));
  for (std::string s : {"", "Melodrift.Audio", "\"/usr/bin/melodrift\" \"%1\"", "Fr\xC3\xBChling \xF0\x9F\x8E\xB5"})
    EXPECT_EQ(registry_text(reg_sz(s)), s);
  // Invalid UTF-8 is stored as U+FFFD rather than failing.
  EXPECT_EQ(registry_text(reg_sz("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

// Reading is more lenient than writing: trailing NULs may be missing or repeated, and a lone
// surrogate becomes U+FFFD. In a multi sz the NUL between two strings turns into a line break.
// Types that hold no text give nullopt, while an sz without data gives an empty string.
TEST(RegistryText, ReadRules) {
  struct Case {
    const char* what;
    RegValue value;
    std::optional<std::string> want;
  } cases[] = {
      {"sz without NUL", raw(kRegSz, {'A', 'B'}), "AB"},
      {"sz with several NULs", raw(kRegSz, {'A', 0, 0, 0}), "A"},
      {"odd last byte ignored", raw(kRegSz, {'A', 0}, true), "A"},
      {"expand sz not expanded", raw(kRegExpandSz, {'%', 'X', '%', 0}), "%X%"},
      {"multi sz", raw(kRegMultiSz, {'a', 0, 'b', 0, 0}), "a\nb"},
      {"unpaired high surrogate", raw(kRegSz, {0xD800, 'x', 0}), "\xEF\xBF\xBDx"},
      {"unpaired low surrogate", raw(kRegSz, {0xDC00, 0}), "\xEF\xBF\xBD"},
      {"dword", RegValue{kRegDword, {1, 0, 0, 0}}, std::nullopt},
      {"binary", raw(kRegBinary, {'A', 0}), std::nullopt},
      {"empty", RegValue{kRegSz, {}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_text(c.value), c.want) << c.what;
}

class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("md-registry-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    // The folder "sub" is not created here, so commit has to make the missing folders before it
    // can write.
    file_ = (dir_ / "sub" / "registry.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string read() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(RegistryFile, KeysAndValuesSurviveCommitAndLoad) {
  std::string err;
  auto s = RegistryStore::load(file_, err);
  ASSERT_TRUE(err.empty());
  // Creates the keys along the path too: values are set further down on two of its parents.
  ASSERT_TRUE(s->create_key("Software\\Classes\\Melodrift.Audio\\shell\\open\\command"));
  EXPECT_TRUE(s->open_key("software\\CLASSES\\melodrift.audio"));  // names fold case
  EXPECT_FALSE(s->open_key("Software\\Other"));
  EXPECT_FALSE(s->set_value("Software\\Other", "x", reg_sz("y")));  // no key, no value
  // The empty name stands for the key's default value.
  ASSERT_TRUE(s->set_value("Software\\Classes\\Melodrift.Audio", "", reg_sz("Melodrift Audio File")));
  ASSERT_TRUE(s->set_value("Software\\Classes", "Mixed", RegValue{kRegDword, {7, 0, 0, 0}}));
  ASSERT_TRUE(s->commit(err)) << err;

  auto back = RegistryStore::load(file_, err);
  ASSERT_TRUE(err.empty()) << err;
  EXPECT_TRUE(back->open_key("Software\\Classes\\Melodrift.Audio\\shell\\open\\command"));
  EXPECT_EQ(back->query_value("SOFTWARE\\Classes\\Melodrift.Audio", ""), reg_sz("Melodrift Audio File"));
  EXPECT_EQ(back->query_value("Software\\Classes", "mixed"), (RegValue{kRegDword, {7, 0, 0, 0}}));
  EXPECT_TRUE(back->delete_value("Software\\Classes", "MIXED"));
  // The name is already gone under its other spelling, and deleting a missing value reports false.
  EXPECT_FALSE(back->delete_value("Software\\Classes", "Mixed"));
  EXPECT_EQ(back->serialize().find("Mixed"), std::string::npos);
  // The original spelling of a name is kept.
  EXPECT_NE(back->serialize().find("\"Melodrift.Audio\""), std::string::npos);
}

TEST_F(RegistryFile, AFileThatIsNoRegistryIsNeverWrittenOver) {
  std::filesystem::create_directories(dir_ / "sub");
  // JSON cut off in the middle. The unnamed stream that writes it closes at the end of its
  // statement, so the text is in the file before load reads it.
  const std::string garbage = "{\"keys\": [1, 2";
  { std::ofstream(file_) << garbage; }
  std::string err;
  auto s = RegistryStore::load(file_, err);
  EXPECT_NE(err.find("is not a registry"), std::string::npos) << err;
  EXPECT_FALSE(s->usable());
  // A store that failed to load refuses edits as well as commit; otherwise a nearly empty registry
  // could replace the file's content.
  EXPECT_FALSE(s->create_key("Software\\Classes"));
  std::string commit_err;
  EXPECT_FALSE(s->commit(commit_err));
  EXPECT_EQ(read(), garbage);

  // A well-formed JSON file with the wrong shape is refused the same way.
  { std::ofstream(file_) << "{\"values\": {\"x\": {\"type\": 1, \"data\": \"not base64!\"}}}"; }
  // Cleared so that the message checked next can only come from this load.
  err.clear();
  EXPECT_FALSE(RegistryStore::load(file_, err)->usable());
  EXPECT_NE(err.find("not base64"), std::string::npos) << err;
}

// A missing file loads as an empty store, and a commit without changes reports success but creates
// no file.
TEST_F(RegistryFile, NothingChangedWritesNothing) {
  std::string err;
  auto s = RegistryStore::load(file_, err);
  EXPECT_TRUE(s->commit(err));
  EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
}  // namespace md::desktop
