#include <stdexcept>
#include <system_error>
#include <thread>

#include <glib.h>

#include "audio/engine.h"
#include "commands/system/system_commands.h"
#include "config/app_config.h"
#include "lib/shell_routines.h"
#include "metadata/atomic_file.h"

namespace md {
namespace {

// Copies of originals that a save writes in place while their own folder cannot take the
// copy are kept in the user's cache folder. What a save cut off by a crash left there is
// settled at start-up, off the main thread (restoring an original may take a moment).
void settle_kept_copies() {
  char* folder = g_build_filename(g_get_user_cache_dir(), config::kProgramName.data(), "kept-copies", nullptr);
  set_kept_copy_folder(folder);
  std::thread([f = std::string(folder)] { clean_leftover_saves(f); }).detach();
  g_free(folder);
}

}  // namespace

void setup_app(std::shared_ptr<AppHandle> app, SetupCaptures captures) {
  auto main = app->window("main");
  if (!main) throw std::runtime_error("the window main does not exist");
  apply_window_style(*main);

  if (captures.state) create_system_media_controls(app, *captures.state);

  auto files = launch_file_list(captures.args);
  try {
    settle_kept_copies();
    if (!files.empty()) {
      std::thread(deliver_launch_files, app, std::move(files), captures.gate, SleepFn(real_sleep)).detach();
    }
    start_status_poller(app, captures.state);
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace md
