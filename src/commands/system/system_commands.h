#pragma once
// The desktop-integration commands, the window commands and the media controls' start.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_api/app.h"
#include "lib/bridge/command_table.h"

namespace md {

struct AudioState;

struct SystemCommandOptions {
  // The built-in configuration's version, read when the page asks for it.
  std::function<std::optional<std::string>()> version;
};

void register_system_commands(CommandTable& table, SystemCommandOptions options = {});

// Called once by the setup hook: creates the MPRIS media controls and keeps them in the
// player state; without a session bus there are none.
void create_system_media_controls(std::shared_ptr<AppHandle> app, AudioState& state);

}  // namespace md
