// TEMPORARY: an empty registration until md_playlist_commands is merged. Delete it then.
#include "commands/playlist/commands.h"

namespace md {
void register_track_file_commands(CommandTable&) {}
}  // namespace md
