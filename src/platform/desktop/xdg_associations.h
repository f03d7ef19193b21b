#pragma once
// The freedesktop file associations of the current user: our desktop entry in
// $XDG_DATA_HOME/applications, the choices in $XDG_CONFIG_HOME/mimeapps.list, the MIME
// types of a file name extension (shared-mime-info) and the desktop's effective default
// application for a type (GIO). No display; GLib and GIO only, kept out of this header.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md::desktop {

// The id of our desktop entry, and the name of its file.
inline constexpr char kDesktopId[] = "melodrift.desktop";

inline constexpr char kDefaultApplications[] = "Default Applications";
inline constexpr char kAddedAssociations[] = "Added Associations";
inline constexpr char kRemovedAssociations[] = "Removed Associations";

struct XdgDirs {
  std::string data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::string config_home;  // $XDG_CONFIG_HOME, else ~/.config

  // The current user's folders, as GLib reads them (once per process).
  static XdgDirs current();

  std::string applications_dir() const { return data_home + "/applications"; }
  std::string desktop_entry_file() const { return applications_dir() + "/" + kDesktopId; }
  std::string mimeapps_file() const { return config_home + "/mimeapps.list"; }
};

// The MIME types that files named with `extension` (".ogg") have: the type GIO guesses
// from such a name first, then the other types whose shared-mime-info glob is that
// extension and which are a kind of the first (audio/x-vorbis+ogg for audio/ogg).
// Empty when the MIME database knows no type for the name.
std::vector<std::string> mime_types_for_extension(std::string_view extension);

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::string executable;  // absolute path of the program
  std::string icon;
  std::vector<std::string> mime_types;
};

// The text of a desktop entry file: an application that opens files (`%F`), with
// `executable` quoted as the Exec rules ask where it needs it.
std::string desktop_entry_text(const DesktopEntry& entry);

// The Exec value for `executable` followed by " %F": the path in double quotes with '"',
// '`', '$' and '\' escaped when it holds a reserved character, and every '%' doubled.
std::string exec_line(const std::string& executable);

// Replaces `path` with `text`: written to a temporary file beside it (folders made 0700 as
// needed), flushed and renamed into place, so that readers see the old or the new file.
bool replace_file(const std::string& path, std::string_view text, std::string& error);

// mimeapps.list, read and written with GKeyFile: comments, groups and keys that are not
// changed keep their place.
class MimeAppsList {
 public:
  ~MimeAppsList();

  // A missing file reads as an empty list. A file that cannot be read or does not parse
  // gives nullptr and `error`: nothing is ever written over it.
  static std::unique_ptr<MimeAppsList> load(const std::string& path, std::string& error);

  // The desktop ids listed for `type` in `group` (a value with or without ';' between).
  std::vector<std::string> ids(const char* group, const std::string& type) const;
  // Sets the ids; an empty list removes the key. A single default is written without ';'.
  void set_ids(const char* group, const std::string& type, const std::vector<std::string>& ids);

  // Writes the file atomically when something changed since the load.
  bool save(std::string& error);

 private:
  MimeAppsList();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The id of the application the desktop opens `type` with (GIO's effective default, from
// every mimeapps.list and the installed entries), or nullopt when there is none.
std::optional<std::string> default_application_for_type(const std::string& type);

}  // namespace md::desktop
