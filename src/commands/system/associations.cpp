/*
 * Switches this program's file associations on and off by editing the user's mimeapps.list, and
 * reports which are in force. Activation first writes the desktop entry, then sets the types in
 * the loaded list; both directions end in one save and then the announcement. The list is edited
 * in memory, so a failure before the save leaves that file as it was.
 */
#include "commands/system/associations.h"

#include <algorithm>
#include <memory>

namespace md::system {

namespace {

void remove_id(std::vector<std::string>& ids) {
  ids.erase(std::remove(ids.begin(), ids.end(), desktop::kDesktopId), ids.end());
}

}  // namespace

// Compares exactly: ".mp3" passes, "mp3" and ".MP3" do not.
bool is_association_extension(std::string_view extension) {
  return std::find(kAssociationExtensions.begin(), kAssociationExtensions.end(), extension) !=
         kAssociationExtensions.end();
}

desktop::DesktopEntry association_entry(const std::string& executable) {
  desktop::DesktopEntry e;
  e.name = "Melodrift";
  e.comment = "A High-Performance Music Player";
  e.executable = executable;
  e.icon = "melodrift";
  // Extensions may share a MIME type, so each type is added only the first time it turns up.
  for (auto ext : kAssociationExtensions)
    for (auto& t : desktop::mime_types_for_extension(ext))
      if (std::find(e.mime_types.begin(), e.mime_types.end(), t) == e.mime_types.end()) e.mime_types.push_back(t);
  return e;
}

bool toggle_file_association(std::string_view extension, bool active, const AssociationEnv& env) {
  if (!is_association_extension(extension)) return false;
  const auto types = desktop::mime_types_for_extension(extension);
  if (types.empty()) return false;

  std::string error;
  auto list = desktop::MimeAppsList::load(env.dirs.mimeapps_file(), error);
  if (!list) return false;

  if (active) {
    std::string exe = env.executable_path ? env.executable_path() : std::string();
    // Without its own path the program cannot be named as an opener.
    if (exe.empty()) return false;
    if (!desktop::replace_file(env.dirs.desktop_entry_file(), desktop::desktop_entry_text(association_entry(exe)),
                               error))
      return false;
    for (const auto& t : types) {
      list->set_ids(desktop::kDefaultApplications, t, {desktop::kDesktopId});
      // Our id goes behind those already there, and only if absent, so repeated activation adds no
      // duplicates.
      auto added = list->ids(desktop::kAddedAssociations, t);
      if (std::find(added.begin(), added.end(), desktop::kDesktopId) == added.end()) added.push_back(desktop::kDesktopId);
      list->set_ids(desktop::kAddedAssociations, t, added);
      // A removal of ours, from an earlier choice, would hide the new default.
      auto removed = list->ids(desktop::kRemovedAssociations, t);
      remove_id(removed);
      list->set_ids(desktop::kRemovedAssociations, t, removed);
    }
  } else {
    for (const auto& t : types) {
      // Only our id is taken out; other programs' ids keep their order, and the desktop entry file
      // stays.
      for (const char* group : {desktop::kDefaultApplications, desktop::kAddedAssociations}) {
        auto ids = list->ids(group, t);
        remove_id(ids);
        list->set_ids(group, t, ids);
      }
    }
  }
  if (!list->save(error)) return false;
  if (env.announce_change) env.announce_change();
  return true;
}

std::map<std::string, bool> check_file_associations() {
  std::map<std::string, bool> result;
  for (auto e : kAssociationExtensions) {
    auto types = desktop::mime_types_for_extension(e);
    // all_of is true for an empty list, so an extension without MIME types needs the extra test to
    // report false.
    bool ours = !types.empty() && std::all_of(types.begin(), types.end(), [](const std::string& t) {
      return desktop::default_application_for_type(t) == std::optional<std::string>(desktop::kDesktopId);
    });
    result[std::string(e)] = ours;
  }
  return result;
}

}  // namespace md::system
