#pragma once
// A small per-user registry: keys under HKEY_CURRENT_USER with typed values, kept in one
// JSON file under the user's configuration folder and replaced atomically on commit.
// Key and value names compare case-insensitively (ASCII) and keep the case they were
// created with; paths use '\' between levels. No GTK.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md::desktop {

enum RegType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

struct RegValue {
  std::uint32_t type = kRegSz;
  std::vector<std::uint8_t> data;  // raw bytes, UTF-16LE for the text types

  bool operator==(const RegValue&) const = default;
};

// A text as REG_SZ data: UTF-16LE with one terminating NUL (the empty text is 2 bytes).
RegValue reg_sz(std::string_view utf8);

// A text read back from value data: REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ
// only. UTF-16LE to UTF-8 (an odd last byte ignored, unpaired surrogates U+FFFD), NULs at
// the end removed, and in REG_MULTI_SZ the inner NULs become line feeds.
std::optional<std::string> registry_text(const RegValue& value);

// The registry as the association commands use it: paths relative to HKEY_CURRENT_USER.
// The empty value name is the key's default value.
class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key and any missing key above it; opens an existing one.
  virtual bool create_key(std::string_view path) = 0;
  // Opens an existing key (never creates).
  virtual bool open_key(std::string_view path) = 0;
  virtual bool set_value(std::string_view key, std::string_view name, const RegValue& value) = 0;
  virtual std::optional<RegValue> query_value(std::string_view key, std::string_view name) = 0;
  virtual bool delete_value(std::string_view key, std::string_view name) = 0;
};

// The in-memory tree, with load from and commit to its file.
class RegistryStore : public Registry {
 public:
  RegistryStore();
  ~RegistryStore() override;

  // Reads the file; a missing file is an empty registry. A file that cannot be read or
  // does not hold a registry leaves the store unusable (every create and write fails,
  // reads find nothing) so that nothing is written over it; `error` tells why.
  static std::unique_ptr<RegistryStore> load(const std::string& file, std::string& error);

  // Writes the whole tree to a temporary file beside the target and renames it over the
  // target. Nothing is written when nothing changed since the load.
  bool commit(std::string& error);

  bool usable() const { return usable_; }

  bool create_key(std::string_view path) override;
  bool open_key(std::string_view path) override;
  bool set_value(std::string_view key, std::string_view name, const RegValue& value) override;
  std::optional<RegValue> query_value(std::string_view key, std::string_view name) override;
  bool delete_value(std::string_view key, std::string_view name) override;

  // The tree as the file holds it (JSON text).
  std::string serialize() const;

  struct Key;

 private:
  Key* find(std::string_view path);

  std::unique_ptr<Key> root_;
  std::string file_;
  bool usable_ = true;
  bool dirty_ = false;
};

// $XDG_CONFIG_HOME/melodrift/registry.json, or ~/.config/melodrift/registry.json.
std::string default_registry_file();

}  // namespace md::desktop
