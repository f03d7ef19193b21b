#pragma once
// Building and running the GTK shell. Used by the program's start-up only; command
// bodies and plugins see Shell (platform/shell.h) and AppHandle (app_api/app.h).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"
#include "platform/shell.h"
#include "platform/window_event.h"

namespace md::platform {

struct ShellOptions {
  const config::AppContext* context = nullptr;  // windows, identity, assets, permissions
  const CommandTable* commands = nullptr;       // the program's commands
  AudioState* state = nullptr;                  // handed to bodies as Supplied::state
  TaskPool* pool = nullptr;                     // runs the task commands
  bool automation = false;                      // let WebKitWebDriver drive the windows

  // Runs once on the main thread when the loop is ready and the configured windows
  // exist. A thrown exception ends the program with a message and exit code 1.
  std::function<void(Shell&)> setup;
  // Every window event of every window, on the main thread.
  std::function<void(Shell&, ShellWindow&, WindowEvent)> on_window_event;
  // Adds the framework-level commands (normally md::platform::register_plugins).
  std::function<void(Shell&, CommandTable&)> add_plugins;
  // A page started listening to an event (label of its window, event name). Main thread.
  std::function<void(std::string_view label, std::string_view event)> on_page_listen;
};

class GtkShellApp {
 public:
  virtual ~GtkShellApp() = default;
  virtual Shell& shell() = 0;
  // Runs the main loop until exit() is asked for; answers the exit code.
  virtual int run() = 0;
};

// Needs gtk_init to have succeeded. Calls options.add_plugins at once.
std::unique_ptr<GtkShellApp> make_gtk_shell(ShellOptions options);

}  // namespace md::platform
