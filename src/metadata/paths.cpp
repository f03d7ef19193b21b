/*
 * Takes paths apart and puts them together as UTF-8 text. last_component and parent_dir work
 * directly on the characters, both relying on root_length and trimmed_end to settle where the root
 * stops and the useful text ends; the name, extension and lyrics helpers build on last_component.
 * relative_to_folder compares lists of components instead. Only kind_of asks the file system, so
 * the others also work for paths that do not exist.
 */
#include "metadata/paths.h"

#include <vector>

#include "metadata/text.h"

namespace md {
namespace fs = std::filesystem;

namespace {
#ifdef _WIN32
constexpr bool is_sep(char c) { return c == '/' || c == '\\'; }
// "C:\Music" has a root of 3: the drive and the separator after it.
std::size_t root_length(std::string_view s) {
  fs::path p = fs_path(s);
  std::size_t n = path_text(p.root_name()).size();
  while (n < s.size() && is_sep(s[n])) ++n;
  return n;
}
#else
constexpr bool is_sep(char c) { return c == '/'; }
std::size_t root_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == '/') ++n;
  return n;
}
#endif

// The end of the text once trailing separators and '.' components (other than a leading
// one) are dropped, never cutting into the root.
std::size_t trimmed_end(std::string_view s, std::size_t root, std::size_t e) {
  // Dropping a '.' can expose another separator, hence the loop. "a/./" shrinks to "a/.", then
  // "a/", then "a", while a lone "." stays because it begins at 0.
  for (;;) {
    while (e > root && is_sep(s[e - 1])) --e;
    std::size_t b = e;
    while (b > root && !is_sep(s[b - 1])) --b;
    if (e - b == 1 && s[b] == '.' && b > 0) {
      e = b;
      continue;
    }
    return e;
  }
}
}  // namespace

fs::path fs_path(std::string_view text) {
#ifdef _WIN32
  // char8_t marks the bytes as UTF-8; plain char would be read in the system's code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
  return fs::path(std::string(text));
#endif
}

std::string path_text(const fs::path& p) {
#ifdef _WIN32
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
#else
  return p.native();
#endif
}

std::optional<LastComponent> last_component(std::string_view s) {
  const std::size_t root = root_length(s);
  const std::size_t e = trimmed_end(s, root, s.size());
  // Nothing is left beyond the root, as with "/" or empty text.
  if (e <= root) return std::nullopt;
  std::size_t b = e;
  while (b > root && !is_sep(s[b - 1])) --b;
  std::string_view name = s.substr(b, e - b);
#ifdef _WIN32
  if (b == 0) {  // a drive-relative "D:name" keeps its drive out of the name
    std::size_t rn = path_text(fs_path(s).root_name()).size();
    if (rn > 0 && rn < e) {
      b = rn;
      name = s.substr(b, e - b);
    }
  }
#endif
  if (name == "." || name == "..") return std::nullopt;
  LastComponent c;
  c.begin = b;
  c.end = e;
  c.name = name;
  auto dot = name.rfind('.');
  // A leading dot belongs to the name, so ".hidden" has no extension. "a.tar.gz" splits into
  // "a.tar" and "gz", and "a." has an extension that is present but empty.
  if (dot == std::string_view::npos || dot == 0) {
    c.stem = name;
  } else {
    c.stem = name.substr(0, dot);
    c.extension = name.substr(dot + 1);
  }
  return c;
}

std::string lowercase_extension(std::string_view path) {
  auto c = last_component(path);
  if (!c || !c->extension) return {};
  return to_lower(*c->extension);
}

std::string default_track_name(std::string_view path) {
  auto c = last_component(path);
  return c ? std::string(c->stem) : std::string("Unknown");
}

std::optional<std::string> sibling_lrc_path(std::string_view path) {
  auto c = last_component(path);
  if (!c) return std::nullopt;
  // Cutting at the end of the stem also drops trailing separators: "/m/a.flac" has begin 3 and a
  // stem of 1, which gives "/m/a.lrc".
  std::string out(path.substr(0, c->begin + c->stem.size()));
  out += ".lrc";
  return out;
}

std::optional<std::string> parent_dir(std::string_view s) {
  const std::size_t root = root_length(s);
  const std::size_t e = trimmed_end(s, root, s.size());
  if (e <= root) return std::nullopt;
  std::size_t b = e;
  while (b > root && !is_sep(s[b - 1])) --b;
  std::size_t pe = b;
  // Removes the separators between parent and name: "/m/a.flac" gives "/m". For "/a" the root "/"
  // remains, and a bare "a" gives empty text rather than none.
  if (pe > root) pe = trimmed_end(s, root, pe);
  return std::string(s.substr(0, pe));
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  // An absolute `name` replaces `folder`, as the path operator defines.
  return path_text(fs_path(folder) / fs_path(name));
}

bool is_absolute_path(std::string_view path) { return fs_path(path).is_absolute(); }

std::string resolve_entry(std::string_view folder, std::string_view entry) {
  if (is_absolute_path(entry) || folder.empty()) return std::string(entry);
  return join_path(folder, entry);
}

namespace {
struct Comp {
  enum Kind { Prefix, Root, Cur, Parent, Name } kind;
  std::string text;
};

// Splits a path without resolving it: "./a/./b" becomes ".", "a", "b". A ".." is kept, because
// behind a symbolic link "a/.." need not be the folder that holds "a".
std::vector<Comp> components(std::string_view text) {
  std::vector<Comp> out;
  fs::path p = fs_path(text);
  const bool relative = !p.has_root_name() && !p.has_root_directory();
  bool first = true;
  for (const auto& el : p) {
    std::string t = path_text(el);
    if (t.empty()) continue;  // a trailing separator
    Comp c;
    if (first && p.has_root_name() && el == p.root_name()) {
      c.kind = Comp::Prefix;
    } else if (el == p.root_directory() && (first || (out.size() == 1 && out[0].kind == Comp::Prefix))) {
      c.kind = Comp::Root;
    } else if (t == ".") {
      if (!(first && relative)) {
        first = false;
        continue;
      }
      c.kind = Comp::Cur;
    } else if (t == "..") {
      c.kind = Comp::Parent;
    } else {
      c.kind = Comp::Name;
    }
    c.text = std::move(t);
    out.push_back(std::move(c));
    first = false;
  }
  return out;
}

bool same_component(const Comp& a, const Comp& b) {
  if (a.kind != b.kind) return false;
  // Everything but a prefix must match exactly, case included.
  if (a.kind != Comp::Prefix) return a.text == b.text;
  // Drive letters match without regard to case; shares exactly.
  if (a.text.size() == 2 && b.text.size() == 2 && a.text[1] == ':' && b.text[1] == ':') {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return up(a.text[0]) == up(b.text[0]);
  }
  return a.text == b.text;
}
}  // namespace

// Skips the components both paths share, then climbs once for each folder left in `base` and
// appends the rest of `path`. "/m/a/x.mp3" against "/m/b" shares "/" and "m" and gives
// "../a/x.mp3"; equal paths give empty text.
std::optional<std::string> relative_to_folder(std::string_view path, std::string_view base) {
  const bool pa = is_absolute_path(path), ba = is_absolute_path(base);
  if (pa != ba) {
    // An absolute path needs no base, but a relative one cannot be placed against an absolute base
    // without knowing the current folder.
    if (pa) return std::string(path);
    return std::nullopt;
  }
  const auto pc = components(path), bc = components(base);
  std::vector<const Comp*> out;
  // Static because `out` holds pointers, here to this one and otherwise into `pc`.
  static const Comp kUp{Comp::Parent, ".."};
  std::size_t i = 0, j = 0;
  for (;;) {
    const bool pe = i >= pc.size(), be = j >= bc.size();
    if (pe && be) break;
    if (be) {
      for (; i < pc.size(); ++i) out.push_back(&pc[i]);
      break;
    }
    // The path ended first: "/m" against "/m/b" gives "..".
    if (pe) {
      out.push_back(&kUp);
      ++j;
      continue;
    }
    const Comp& a = pc[i];
    const Comp& b = bc[j];
    if (out.empty() && same_component(a, b)) {
      ++i;
      ++j;
      continue;
    }
    if (b.kind == Comp::Cur) {
      out.push_back(&a);
      ++i;
      ++j;
      continue;
    }
    // Undoing a ".." would take the name of the folder it left, which the text does not tell: "a"
    // against "../b" has no answer.
    if (b.kind == Comp::Parent) return std::nullopt;
    for (; j < bc.size(); ++j) out.push_back(&kUp);
    for (; i < pc.size(); ++i) out.push_back(&pc[i]);
    break;
  }
  fs::path r;
  // On Windows, appending another drive replaces what was gathered, so a path on a different drive
  // comes back whole.
  for (const Comp* c : out) r /= fs_path(c->text);
  return path_text(r);
}

FileKind kind_of(std::string_view path) {
  if (path.empty()) return FileKind::Missing;
  std::error_code ec;
  // Follows symbolic links: a link to a file counts as Regular, a dangling one as Missing. An
  // entry that cannot be examined, for instance for lack of permission, is Missing too.
  auto st = fs::status(fs_path(path), ec);
  if (ec) return FileKind::Missing;
  switch (st.type()) {
    case fs::file_type::regular:
      return FileKind::Regular;
    case fs::file_type::directory:
      return FileKind::Directory;
    case fs::file_type::not_found:
    case fs::file_type::none:
      return FileKind::Missing;
    default:
      return FileKind::Other;
  }
}

}  // namespace md
