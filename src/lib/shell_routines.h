#pragma once
// The program's routines around the shell: the setup hook, the window-event handler, the
// second-start callback and the hand-over of launch files. No GTK: they see the shell
// through AppHandle and WindowHandle only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_api/app.h"
#include "lib/launch_gate.h"
#include "platform/window_event.h"

namespace md {

struct AudioState;

using SleepFn = std::function<void(std::chrono::nanoseconds)>;
void real_sleep(std::chrono::nanoseconds d);

// How long after the setup hook the launch files are handed to the page (at the
// earliest: never before the main page listens to "file-opened").
inline constexpr std::chrono::nanoseconds kLaunchFilesDelay = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// The arguments after the program path, unfiltered and in order.
std::vector<std::string> launch_file_list(const std::vector<std::string>& args);

// The frame styling every window gets. Linux window managers have no counterpart of the
// corner, dark-mode and border attributes, so there is nothing to set here.
void apply_window_style(WindowHandle& window);

// Body of the launch-files thread: waits the delay, then for the gate, then emits
// "file-opened" with the files once.
void deliver_launch_files(std::shared_ptr<AppHandle> app, std::vector<std::string> files,
                          std::shared_ptr<LaunchGate> gate, SleepFn sleep = real_sleep);

struct SetupCaptures {
  std::shared_ptr<AudioState> state;
  std::vector<std::string> args;  // the process arguments, program path first
  std::shared_ptr<LaunchGate> gate;
};

// The setup hook. Throws std::runtime_error when "main" is missing or a thread cannot
// be started ("failed to spawn thread: ...").
void setup_app(std::shared_ptr<AppHandle> app, SetupCaptures captures);

// Close of "main" ends the program with 0; focus changes become "app-focus-changed".
void handle_window_event(AppHandle& app, WindowHandle& window, platform::WindowEvent event);

// A later start: its files (arguments after its program path) as "file-opened" once the
// main page listens, then "main" to the front. The working folder is not used.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd,
                        LaunchGate& gate);

}  // namespace md
