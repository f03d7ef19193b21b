#include <stdexcept>
#include <system_error>
#include <thread>

#include "audio/engine.h"
#include "commands/system/system_commands.h"
#include "lib/shell_routines.h"

namespace md {

void setup_app(std::shared_ptr<AppHandle> app, SetupCaptures captures) {
  auto main = app->window("main");
  if (!main) throw std::runtime_error("the window main does not exist");
  apply_window_style(*main);

  if (captures.state) create_system_media_controls(app, *captures.state);

  auto files = launch_file_list(captures.args);
  try {
    if (!files.empty()) {
      std::thread(deliver_launch_files, app, std::move(files), captures.gate, SleepFn(real_sleep)).detach();
    }
    start_status_poller(app, captures.state);
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace md
