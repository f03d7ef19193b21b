/*
 * Turns an extension into MIME types, builds desktop entry text and edits mimeapps.list through an
 * in-memory GKeyFile. For the list, load parses the file, set_ids changes the key file and marks
 * it dirty, and save serialises it and hands the text to replace_file. The default application
 * comes from GIO instead, so it does not reflect edits that have not been saved. Small deleters
 * tie GLib's allocations to scopes, so early returns free them too.
 */
#include "platform/desktop/xdg_associations.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/gobject_ptr.h"

namespace md::desktop {

namespace {

struct KeyFileFree {
  void operator()(GKeyFile* k) const {
    if (k) g_key_file_free(k);
  }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

// Changes only A to Z, so the result does not depend on the locale and UTF-8 bytes pass through
// untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The types whose glob in one globs2 file is exactly "*<extension>" ("weight:type:glob[:flags]").
void glob_types(const std::string& file, std::string_view extension, std::vector<std::string>& out) {
  std::ifstream in(file);
  if (!in) return;
  const std::string want = "*" + std::string(extension);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t a = line.find(':');
    // When the first colon is missing, b becomes npos as well, so the single check below rejects
    // lines with fewer than two colons. For "50:audio/ogg:*.ogg", a is 2 and b is 12, which gives
    // the type audio/ogg and the glob *.ogg; the weight is not used.
    std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::size_t c = line.find(':', b + 1);
    std::string type = line.substr(a + 1, b - a - 1);
    std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    std::string flags = c == std::string::npos ? std::string() : line.substr(c + 1);
    bool case_sensitive = flags.find("cs") != std::string::npos;
    // Globs match without regard to ASCII case unless the line carries the cs flag. The same type
    // may be appended more than once across files; the caller drops repeats.
    if (case_sensitive ? glob == want : ascii_lower(glob) == ascii_lower(want)) out.push_back(type);
  }
}

// The percent sign is not in this set because quoting does not protect it; exec_line doubles it
// separately.
bool needs_quoting(const std::string& s) {
  for (char c : s)
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) return true;
  return false;
}

}  // namespace

XdgDirs XdgDirs::current() { return {g_get_user_data_dir(), g_get_user_config_dir()}; }

std::vector<std::string> mime_types_for_extension(std::string_view extension) {
  std::vector<std::string> types;
  if (extension.empty()) return types;
  // The guess works from a name alone, with no file contents, so the extension is given a made-up
  // stem: ".ogg" becomes "file.ogg".
  std::string name = "file" + std::string(extension);
  platform::GCharPtr guessed(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  if (!guessed || g_content_type_is_unknown(guessed.get())) return types;
  platform::GCharPtr primary(g_content_type_get_mime_type(guessed.get()));
  if (!primary) return types;
  types.emplace_back(primary.get());

  std::vector<std::string> globbed;
  glob_types(std::string(g_get_user_data_dir()) + "/mime/globs2", extension, globbed);
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    glob_types(std::string(*dir) + "/mime/globs2", extension, globbed);
  // The globs only add to the guessed type. Requiring each one to be a kind of the primary type
  // keeps out unrelated types that share the extension, and the find drops repeats from several
  // data folders.
  for (const auto& t : globbed)
    if (std::find(types.begin(), types.end(), t) == types.end() && g_content_type_is_a(t.c_str(), primary.get()))
      types.push_back(t);
  return types;
}

// Works in two passes: quoting first, then doubling of percent signs. The path /opt/My App/100%
// holds spaces, so it becomes "/opt/My App/100%%" %F with the double quotes included.
std::string exec_line(const std::string& executable) {
  std::string arg;
  if (needs_quoting(executable)) {
    arg = "\"";
    for (char c : executable) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  } else {
    arg = executable;
  }
  // This pass must finish before " %F" is appended, or the field code would be doubled too and
  // read as a literal percent sign.
  std::string out;
  for (char c : arg) {
    out += c;
    if (c == '%') out += '%';
  }
  return out + " %F";
}

std::string desktop_entry_text(const DesktopEntry& e) {
  KeyFilePtr k(g_key_file_new());
  const char* g = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(k.get(), g, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(k.get(), g, G_KEY_FILE_DESKTOP_KEY_NAME, e.name.c_str());
  g_key_file_set_string(k.get(), g, G_KEY_FILE_DESKTOP_KEY_COMMENT, e.comment.c_str());
  // The key file's own escaping (backslashes doubled, line breaks as \n) comes on top of
  // the Exec quoting, as readers undo both.
  g_key_file_set_string(k.get(), g, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_line(e.executable).c_str());
  g_key_file_set_string(k.get(), g, G_KEY_FILE_DESKTOP_KEY_ICON, e.icon.c_str());
  g_key_file_set_boolean(k.get(), g, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  // These pointers borrow from e.mime_types; the key file makes its own copies when the list is
  // set.
  std::vector<const gchar*> types;
  for (const auto& t : e.mime_types) types.push_back(t.c_str());
  g_key_file_set_string_list(k.get(), g, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, types.data(), types.size());
  const gchar* categories[] = {"AudioVideo", "Audio", "Player"};
  g_key_file_set_string_list(k.get(), g, G_KEY_FILE_DESKTOP_KEY_CATEGORIES, categories, 3);
  g_key_file_set_string(k.get(), g, G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS, "melodrift");
  gsize len = 0;
  platform::GCharPtr data(g_key_file_to_data(k.get(), &len, nullptr));
  return std::string(data.get(), len);
}

bool replace_file(const std::string& path, std::string_view text, std::string& error) {
  platform::GCharPtr dir(g_path_get_dirname(path.c_str()));
  // An existing folder counts as success, and the mode applies just to folders made here.
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    error = "cannot create " + std::string(dir.get()) + ": " + std::strerror(errno);
    return false;
  }
  GError* err = nullptr;
  // The length is passed explicitly because the text is a view and need not end in NUL.
  if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                &err)) {
    error = err ? err->message : "cannot write " + path;
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

struct MimeAppsList::Impl {
  std::string path;
  KeyFilePtr file{g_key_file_new()};
  bool dirty = false;
};

MimeAppsList::MimeAppsList() : impl_(std::make_unique<Impl>()) {}
MimeAppsList::~MimeAppsList() = default;

std::unique_ptr<MimeAppsList> MimeAppsList::load(const std::string& path, std::string& error) {
  std::unique_ptr<MimeAppsList> list(new MimeAppsList());
  list->impl_->path = path;
  GError* err = nullptr;
  if (g_key_file_load_from_file(list->impl_->file.get(), path.c_str(),
                                GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &err))
    return list;
  // Only a nonexistent file counts as empty. A parse error or a refused read returns nullptr, so
  // the caller has no list whose save could overwrite the user's file.
  bool missing = err && err->domain == G_FILE_ERROR && err->code == G_FILE_ERROR_NOENT;
  error = path + ": " + (err ? err->message : "cannot be read");
  if (err) g_error_free(err);
  if (!missing) return nullptr;
  error.clear();
  list->impl_->file.reset(g_key_file_new());
  return list;
}

// A missing group or key gives an empty result, and empty items are skipped:
// "a.desktop;;b.desktop;" yields two ids.
std::vector<std::string> MimeAppsList::ids(const char* group, const std::string& type) const {
  std::vector<std::string> out;
  StrvPtr v(g_key_file_get_string_list(impl_->file.get(), group, type.c_str(), nullptr, nullptr));
  if (!v) return out;
  for (gchar** p = v.get(); *p; ++p)
    if (**p) out.emplace_back(*p);
  return out;
}

void MimeAppsList::set_ids(const char* group, const std::string& type, const std::vector<std::string>& ids) {
  GKeyFile* k = impl_->file.get();
  // Setting the ids already present, in the same order, leaves dirty alone, so a later save does
  // not touch the file. Order counts in the comparison: swapping two ids is a change.
  if (ids == this->ids(group, type) && (ids.empty() || g_key_file_has_key(k, group, type.c_str(), nullptr))) return;
  impl_->dirty = true;
  if (ids.empty()) {
    g_key_file_remove_key(k, group, type.c_str(), nullptr);
    return;
  }
  if (ids.size() == 1 && std::strcmp(group, kDefaultApplications) == 0) {
    g_key_file_set_string(k, group, type.c_str(), ids[0].c_str());
    return;
  }
  // In the other groups even one id takes the list form, "a.desktop;" with its closing separator.
  std::vector<const gchar*> list;
  for (const auto& id : ids) list.push_back(id.c_str());
  g_key_file_set_string_list(k, group, type.c_str(), list.data(), list.size());
}

bool MimeAppsList::save(std::string& error) {
  if (!impl_->dirty) return true;
  gsize len = 0;
  GError* err = nullptr;
  platform::GCharPtr data(g_key_file_to_data(impl_->file.get(), &len, &err));
  if (!data) {
    error = err ? err->message : "cannot write " + impl_->path;
    if (err) g_error_free(err);
    return false;
  }
  if (!replace_file(impl_->path, std::string_view(data.get(), len), error)) return false;
  // Cleared only after the replacement succeeded, so a failed save keeps the changes pending and
  // can be called again.
  impl_->dirty = false;
  return true;
}

std::optional<std::string> default_application_for_type(const std::string& type) {
  // FALSE also accepts applications that take file paths but not URIs. The result is a reference
  // the caller owns, hence adopt rather than retain.
  auto app = platform::adopt(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (!app) return std::nullopt;
  const char* id = g_app_info_get_id(app.get());
  if (!id) return std::nullopt;
  // The id belongs to the app object, so it is copied before that object is released on return.
  return std::string(id);
}

}  // namespace md::desktop
