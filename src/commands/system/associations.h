#pragma once
// File associations for the current user, written into and read from the registry
// layer. No GTK.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/desktop/registry.h"

namespace md::system {

inline constexpr std::string_view kProgId = "Melodrift.Audio";
inline constexpr std::array<std::string_view, 8> kAssociationExtensions = {".mp3", ".flac", ".wav", ".m4a",
                                                                           ".ogg", ".m3u", ".pls", ".cue"};

struct AssociationEnv {
  // The running program's path as text (empty when it cannot be obtained).
  std::function<std::string()> executable_path;
  // Announces a changed association to the desktop (called exactly when the answer is true).
  std::function<void()> announce_change;
};

// Registers (active) or withdraws the program as the opener of `extension`, which names
// the key under Software\Classes exactly as given.
bool toggle_file_association(desktop::Registry& reg, std::string_view extension, bool active,
                             const AssociationEnv& env);

// For each of the eight extensions: whether the user's choice, or failing that the class
// default, names the program's ProgID.
std::map<std::string, bool> check_file_associations(desktop::Registry& reg);

}  // namespace md::system
