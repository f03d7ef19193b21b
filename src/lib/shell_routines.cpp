/*
 * Turns launch arguments, window events and a later start into page events and window requests.
 * Files reach the page as one JSON array by two routes through the gate: launch files block their
 * own thread on it, while a later start leaves an action with it and does not wait.
 */
#include "lib/shell_routines.h"

#include <thread>

#include <nlohmann/json.hpp>


namespace md {

void real_sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

std::vector<std::string> launch_file_list(const std::vector<std::string>& args) {
  // Covers an empty list too, where begin() + 1 would be invalid.
  if (args.size() < 2) return {};
  return {args.begin() + 1, args.end()};
}

void apply_window_style(WindowHandle&) {}

namespace {
nlohmann::ordered_json string_array(const std::vector<std::string>& items) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}
}  // namespace

void deliver_launch_files(std::shared_ptr<AppHandle> app, std::vector<std::string> files,
                          std::shared_ptr<LaunchGate> gate, SleepFn sleep) {
  sleep(kLaunchFilesDelay);
  gate->wait();
  app->emit("file-opened", string_array(files));
}

void handle_window_event(AppHandle& app, WindowHandle& window, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::CloseRequested:
      if (window.label() == "main") app.exit(0);
      break;
    case platform::WindowEvent::FocusGained:
      app.emit("app-focus-changed", true);
      break;
    case platform::WindowEvent::FocusLost: {
      bool any = false;
      // Focus may have moved to another window of the program, so each is asked until one has it;
      // an unknown state counts as unfocused.
      for (auto& w : app.windows()) {
        if (w->is_focused().value_or(false)) {
          any = true;
          break;
        }
      }
      app.emit("app-focus-changed", any);
      break;
    }
  }
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string&,
                        LaunchGate& gate) {
  auto files = launch_file_list(args);
  if (!files.empty()) {
    auto payload = string_array(files);
    AppHandle* a = &app;
    // The action may run after this function returns, so it owns a copy of the payload, but app is
    // held by bare pointer and must still exist then.
    gate.when_open([a, payload] { a->emit("file-opened", payload); });
  }
  if (auto main = app.window("main")) bring_window_to_front(*main);
}

}  // namespace md
