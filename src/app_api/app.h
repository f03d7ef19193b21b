#pragma once
// What command bodies and the shell's routines see of the desktop shell: the event bus,
// windows by label and the application's life. The GTK shell implements it; tests fake it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace md {

// Sends events to every window's page. Callable from any thread; never blocks: the
// payload is serialised on the caller's thread and delivered on the main loop, in order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json is the payload as JSON text ("null" for an event without payload).
  virtual void emit_json(std::string_view event, std::string payload_json) = 0;

  void emit(std::string_view event, const nlohmann::ordered_json& payload) {
    emit_json(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  void emit(std::string_view event) { emit_json(event, "null"); }
};

// One window as the program's routines see it. Requests may be made from any thread;
// the shell carries them over to the main thread. Queries answer nullopt on an error.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual std::optional<bool> is_focused() = 0;
  virtual std::optional<bool> is_always_on_top() = 0;
  virtual bool set_always_on_top(bool on) = 0;
  virtual bool minimize() = 0;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
  virtual bool close() = 0;  // as if the user pressed the window's close button
  // The platform's native handle (an X11 window id here), when the window has one.
  virtual std::optional<std::uintptr_t> native_handle() = 0;
};

struct WindowSpec {
  std::string label;
  std::string url;  // app-relative, e.g. "index.html?window=settings"
  std::string title;
  int width = 0, height = 0;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool transparent = true;
  bool decorations = false;
};

// Unminimize, show and set focus, each failure ignored.
void bring_window_to_front(WindowHandle& w);

class AppHandle : public EventSink {
 public:
  virtual std::shared_ptr<WindowHandle> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<WindowHandle>> windows() = 0;
  // Creates a window (on the main thread, waiting for it when called elsewhere).
  // Answers the new window, or the creation error's text.
  virtual std::shared_ptr<WindowHandle> create_window(const WindowSpec& spec, std::string& error) = 0;
  // Asks the event loop to end the process with this exit code.
  virtual void exit(int code) = 0;
  // Runs fn on the main thread later (never inline).
  virtual void post_to_main(std::function<void()> fn) = 0;
};

inline void bring_window_to_front(WindowHandle& w) {
  w.unminimize();
  w.show();
  w.set_focus();
}

}  // namespace md
