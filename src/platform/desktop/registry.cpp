/*
 * Keeps a registry-like tree of keys and typed values in memory and stores it as a JSON file.
 * Lookups walk backslash-separated paths through maps keyed by lowercased names, while the first
 * spelling is kept for the file. Value data is raw bytes, and the text helpers convert between
 * UTF-8 and the little-endian UTF-16 held in them. Changes only mark the store dirty until commit
 * writes the file. A store whose file could not be read or parsed refuses changes and commits, so
 * the existing file is not overwritten.
 */
#include "platform/desktop/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "metadata/data_url.h"

namespace md::desktop {

namespace {

// Folds ASCII letters only, independent of the locale: "Software" and "SOFTWARE" meet, but names
// that differ in the case of a non-ASCII letter stay distinct.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Expects a valid code point up to 0x10FFFF; surrogates must be replaced by the caller. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD.
std::vector<std::uint16_t> to_utf16(std::string_view s) {
  std::vector<std::uint16_t> out;
  std::size_t i = 0;
  // Checks the bounds before reading, so a sequence cut off at the end of the text counts as
  // invalid instead of being read past.
  auto cont = [&](std::size_t k) { return i + k < s.size() && (std::uint8_t(s[i + k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    std::uint8_t b = std::uint8_t(s[i]);
    std::uint32_t cp = 0xFFFD;
    // A byte that starts no complete sequence keeps these defaults: one U+FFFD, and decoding
    // resumes at the next byte.
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && cont(1)) {
      cp = ((b & 0x1F) << 6) | (std::uint8_t(s[i + 1]) & 0x3F);
      len = 2;
      // Rejects overlong forms such as C0 80, which would otherwise smuggle in a NUL. The whole
      // sequence is still skipped, giving one replacement character.
      if (cp < 0x80) cp = 0xFFFD;
    } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      cp = ((b & 0x0F) << 12) | ((std::uint8_t(s[i + 1]) & 0x3F) << 6) | (std::uint8_t(s[i + 2]) & 0x3F);
      len = 3;
      // Surrogate values are not legal in UTF-8 and would look like half a pair in the output.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      cp = ((b & 0x07) << 18) | ((std::uint8_t(s[i + 1]) & 0x3F) << 12) | ((std::uint8_t(s[i + 2]) & 0x3F) << 6) |
           (std::uint8_t(s[i + 3]) & 0x3F);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose high ten bits give
      // D83D and low ten bits DE00.
      cp -= 0x10000;
      out.push_back(std::uint16_t(0xD800 | (cp >> 10)));
      out.push_back(std::uint16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(std::uint16_t(cp));
    }
  }
  return out;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference, and an
// empty path yields no parts and means the root. The views point into path and must not outlive
// it.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t sep = path.find('\\', start);
    if (sep == std::string_view::npos) sep = path.size();
    if (sep > start) parts.push_back(path.substr(start, sep - start));
    start = sep + 1;
  }
  return parts;
}

}  // namespace

// Low byte first, then a two-byte terminator that belongs to the data: "A" becomes 41 00 00 00.
RegValue reg_sz(std::string_view utf8) {
  RegValue v;
  v.type = kRegSz;
  for (std::uint16_t u : to_utf16(utf8)) {
    v.data.push_back(std::uint8_t(u & 0xFF));
    v.data.push_back(std::uint8_t(u >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

// Answers nullopt for types that hold no text. An odd last byte is ignored, since only whole
// 16-bit units are read.
std::optional<std::string> registry_text(const RegValue& value) {
  if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) return std::nullopt;
  std::size_t units = value.data.size() / 2;
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = value.data[2 * i] | (std::uint32_t(value.data[2 * i + 1]) << 8);
    // A high surrogate is joined with the next unit only when that is a low one; D83D DE00 gives
    // back U+1F600. Any unpaired half falls through and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      std::uint32_t lo = value.data[2 * i + 2] | (std::uint32_t(value.data[2 * i + 3]) << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    append_utf8(out, u);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  // The trailing NULs are gone by now, so those left separate the strings of the list: "a", NUL,
  // "b", NUL, NUL reads as "a" and "b" on two lines.
  if (value.type == kRegMultiSz)
    for (char& c : out)
      if (c == '\0') c = '\n';
  return out;
}

// Each key owns its children, so dropping one frees its whole subtree. The maps are indexed by
// folded name, and the original spelling is stored beside it for writing.
struct RegistryStore::Key {
  std::string name;
  std::map<std::string, std::unique_ptr<Key>> children;  // by folded name
  std::map<std::string, std::pair<std::string, RegValue>> values;  // folded -> (name, value)
};

RegistryStore::RegistryStore() : root_(std::make_unique<Key>()) {}
RegistryStore::~RegistryStore() = default;

// Creates nothing; null means some part of the path is missing.
RegistryStore::Key* RegistryStore::find(std::string_view path) {
  Key* k = root_.get();
  for (auto part : split_path(path)) {
    auto it = k->children.find(fold(part));
    if (it == k->children.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

// Creates missing levels along the way. An existing key keeps its first spelling, and only a newly
// made key marks the store dirty.
bool RegistryStore::create_key(std::string_view path) {
  if (!usable_) return false;
  Key* k = root_.get();
  for (auto part : split_path(path)) {
    auto& slot = k->children[fold(part)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = std::string(part);
      dirty_ = true;
    }
    k = slot.get();
  }
  return true;
}

bool RegistryStore::open_key(std::string_view path) { return usable_ && find(path) != nullptr; }

// The key must already exist; it is not created here. The name keeps its first spelling, and
// writing an equal value over an existing one does not cause a rewrite of the file.
bool RegistryStore::set_value(std::string_view key, std::string_view name, const RegValue& value) {
  if (!usable_) return false;
  Key* k = find(key);
  if (!k) return false;
  auto& slot = k->values[fold(name)];
  if (slot.first.empty()) slot.first = std::string(name);
  if (!(slot.second == value)) {
    slot.second = value;
    dirty_ = true;
  }
  return true;
}

// Needs no usable_ check: load leaves an unusable store with an empty tree, so the lookup finds
// nothing.
std::optional<RegValue> RegistryStore::query_value(std::string_view key, std::string_view name) {
  Key* k = find(key);
  if (!k) return std::nullopt;
  auto it = k->values.find(fold(name));
  if (it == k->values.end()) return std::nullopt;
  return it->second.second;
}

// False also when the value was not there, in which case nothing is marked dirty.
bool RegistryStore::delete_value(std::string_view key, std::string_view name) {
  if (!usable_) return false;
  Key* k = find(key);
  if (!k) return false;
  if (k->values.erase(fold(name)) == 0) return false;
  dirty_ = true;
  return true;
}

namespace {

// Writes the original spellings, not the folded ones. The bytes go out as base64 because a JSON
// string cannot hold arbitrary binary data.
nlohmann::json to_json(const RegistryStore::Key& k) {
  nlohmann::json j = nlohmann::json::object();
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [folded, nv] : k.values)
    values[nv.first] = {{"type", nv.second.type}, {"data", base64_encode(nv.second.data)}};
  nlohmann::json keys = nlohmann::json::object();
  for (const auto& [folded, child] : k.children) keys[child->name] = to_json(*child);
  j["values"] = std::move(values);
  j["keys"] = std::move(keys);
  return j;
}

// Throws std::runtime_error on anything that is not a registry tree.
void from_json(const nlohmann::json& j, RegistryStore::Key& k) {
  // Both "values" and "keys" may be absent, but a present one must have the right shape.
  if (!j.is_object()) throw std::runtime_error("a key is not an object");
  if (auto it = j.find("values"); it != j.end()) {
    if (!it->is_object()) throw std::runtime_error("\"values\" is not an object");
    for (const auto& [name, v] : it->items()) {
      if (!v.is_object() || !v.contains("type") || !v["type"].is_number_unsigned() || !v.contains("data") ||
          !v["data"].is_string())
        throw std::runtime_error("the value \"" + name + "\" is malformed");
      auto bytes = base64_decode(v["data"].get<std::string>());
      if (!bytes) throw std::runtime_error("the data of the value \"" + name + "\" is not base64");
      RegValue rv{v["type"].get<std::uint32_t>(), std::move(*bytes)};
      // Names that differ only in ASCII case fold to one entry, so the later one in iteration
      // order replaces the earlier.
      k.values[fold(name)] = {name, std::move(rv)};
    }
  }
  if (auto it = j.find("keys"); it != j.end()) {
    if (!it->is_object()) throw std::runtime_error("\"keys\" is not an object");
    for (const auto& [name, child] : it->items()) {
      // split_path never produces an empty part or one containing a backslash, so such a key could
      // not be reached by any path.
      if (name.empty() || name.find('\\') != std::string::npos) throw std::runtime_error("a key name is malformed");
      auto c = std::make_unique<RegistryStore::Key>();
      c->name = name;
      from_json(child, *c);
      k.children[fold(name)] = std::move(c);
    }
  }
}

}  // namespace

// Invalid UTF-8 in a name is replaced in the output instead of making dump throw.
std::string RegistryStore::serialize() const {
  return to_json(*root_).dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Never returns null. A missing file gives an empty store without an error; any other failure sets
// error and returns a store marked unusable.
std::unique_ptr<RegistryStore> RegistryStore::load(const std::string& file, std::string& error) {
  auto store = std::make_unique<RegistryStore>();
  store->file_ = file;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return store;
    error = "the registry file " + file + " cannot be read: " + std::strerror(errno);
    store->usable_ = false;
    return store;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    auto j = nlohmann::json::parse(ss.str());
    from_json(j, *store->root_);
  } catch (const std::exception& e) {
    error = "the registry file " + file + " is not a registry: " + e.what();
    // Parsing may have filled part of the tree before it threw, so that part is discarded.
    store->root_ = std::make_unique<Key>();
    store->usable_ = false;
  }
  return store;
}

// Writes a temporary file and renames it over the old one, so readers find either the old or the
// new content, never half of it. Without changes it succeeds and touches nothing.
bool RegistryStore::commit(std::string& error) {
  if (!usable_) {
    error = "the registry store is not usable";
    return false;
  }
  if (!dirty_) return true;
  if (file_.empty()) {
    error = "the registry store has no file";
    return false;
  }
  // Create the folder, one level at a time.
  for (std::size_t pos = 1; (pos = file_.find('/', pos)) != std::string::npos; ++pos) {
    // The search starts at index 1 to skip the leading slash: "/a/b/c.json" creates "/a", then
    // "/a/b". Folders that already exist are accepted through EEXIST.
    std::string dir = file_.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  // Placed beside the target because rename cannot cross file systems; the process id keeps two
  // programs from writing the same temporary file.
  std::string tmp = file_ + ".tmp-" + std::to_string(::getpid());
  std::string text = serialize();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    // write may accept only part of the buffer, so the loop continues from what was taken.
    done += std::size_t(n);
  }
  // The data is flushed before the rename, so a crash should not leave the new name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = "cannot write " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), file_.c_str()) != 0) {
    error = "cannot replace " + file_ + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // Cleared only after the rename; after a failed commit the changes stay pending and a later call
  // tries again.
  dirty_ = false;
  return true;
}

// XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise the base is ".config" under
// HOME, or under /tmp when HOME is unset or empty.
std::string default_registry_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/melodrift/registry.json";
}

}  // namespace md::desktop
