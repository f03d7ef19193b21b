#pragma once
// File associations for the current user, through the freedesktop mechanism: our desktop
// entry names the program as an opener of the eight extensions' MIME types, and the
// user's mimeapps.list makes it the default for the types of one extension. No GTK.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/desktop/xdg_associations.h"

namespace md::system {

inline constexpr std::array<std::string_view, 8> kAssociationExtensions = {".mp3", ".flac", ".wav", ".m4a",
                                                                           ".ogg", ".m3u", ".pls", ".cue"};

struct AssociationEnv {
  // The running program's path as text (empty when it cannot be obtained).
  std::function<std::string()> executable_path;
  // Announces a changed association to the desktop (called exactly when the answer is true).
  std::function<void()> announce_change;
  desktop::XdgDirs dirs = desktop::XdgDirs::current();
};

// Only the eight extensions of the list, spelled as there.
bool is_association_extension(std::string_view extension);

// The desktop entry written on activation: it lists the MIME types of all eight extensions.
desktop::DesktopEntry association_entry(const std::string& executable);

// Makes the program the default opener of every MIME type of `extension` and adds it to
// the type's associations (active), or takes both back where they name the program.
// False for an extension outside the list, a mimeapps.list that cannot be read or does
// not parse (it is left as it is), or a file that cannot be written.
bool toggle_file_association(std::string_view extension, bool active, const AssociationEnv& env);

// For each of the eight extensions: whether the desktop's effective default for each of
// its MIME types is our desktop entry.
std::map<std::string, bool> check_file_associations();

}  // namespace md::system
