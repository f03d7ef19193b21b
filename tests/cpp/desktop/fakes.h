/*
 * Doubles for the window and application interfaces, so desktop code can run in a test without a
 * shell. Code under test asks FakeApp for a window by label, acts on it through WindowHandle and
 * emits events; the test then reads back the window's request log and the event list. Each class
 * guards its log with its own mutex. The scripted answers are plain public fields with no lock
 * around a test's access, so set them before another thread uses the fake.
 */
#pragma once
// A recording stand-in for the shell: windows by label with scripted answers, and every
// event emitted.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_api/app.h"

namespace md::testing {

class FakeWindow : public WindowHandle {
 public:
  explicit FakeWindow(std::string label, std::uintptr_t handle = 0) : label_(std::move(label)), handle_(handle) {}
  std::string label() const override { return label_; }
  std::optional<bool> is_focused() override {
    log("is_focused");
    return focused;
  }
  std::optional<bool> is_always_on_top() override { return on_top; }
  bool set_always_on_top(bool on) override {
    log(on ? "set_always_on_top:true" : "set_always_on_top:false");
    // An empty on_top stands for a query that fails. It stays empty after a set, so the failure
    // persists; otherwise the next query returns the value just set. The query itself is not
    // logged.
    if (on_top) on_top = on;
    return true;
  }
  bool minimize() override { return log("minimize"); }
  bool unminimize() override { return log("unminimize"); }
  bool show() override { return log("show"); }
  bool set_focus() override { return log("set_focus"); }
  bool close() override { return log("close"); }
  std::optional<std::uintptr_t> native_handle() override {
    // Zero, the default handle, reads as a window without a native handle.
    if (!handle_) return std::nullopt;
    return handle_;
  }

  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  // The requests other than queries.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    // The loop walks the copy that requests() returns, so mu_ is not held while filtering.
    for (auto& r : requests())
      if (r != "is_focused") out.push_back(r);
    return out;
  }

  std::optional<bool> focused = false;
  std::optional<bool> on_top = false;

 private:
  // Returns true so that each action can record itself and report success in one statement.
  bool log(std::string r) {
    std::lock_guard l(mu_);
    requests_.push_back(std::move(r));
    return true;
  }
  std::string label_;
  std::uintptr_t handle_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

struct Emitted {
  std::string name;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

class FakeApp : public AppHandle {
 public:
  void emit_json(std::string_view event, std::string payload_json) override {
    std::lock_guard l(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
  }
  std::shared_ptr<WindowHandle> window(std::string_view label) override {
    std::lock_guard l(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<WindowHandle>> windows() override {
    std::lock_guard l(mu_);
    std::vector<std::shared_ptr<WindowHandle>> out;
    // Reverse order, so that code relying on the shell's order would show it.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) out.push_back(it->second);
    return out;
  }
  std::shared_ptr<WindowHandle> create_window(const WindowSpec& spec, std::string& error) override {
    std::lock_guard l(mu_);
    // Recorded before the failure check, so created holds refused attempts too.
    created.push_back(spec);
    if (!create_error.empty()) {
      error = create_error;
      return nullptr;
    }
    auto w = std::make_shared<FakeWindow>(spec.label);
    // A second window with the same label takes the place of the first in the map.
    windows_[spec.label] = w;
    return w;
  }
  void exit(int) override {}
  // Runs fn at once on the calling thread and holds no lock, so fn may call back into this object.
  void post_to_main(std::function<void()> fn) override { fn(); }

  std::shared_ptr<FakeWindow> add(std::string label, std::uintptr_t handle = 0) {
    auto w = std::make_shared<FakeWindow>(label, handle);
    std::lock_guard l(mu_);
    windows_[label] = w;
    return w;
  }
  std::vector<Emitted> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  // Counts all events since construction, not just new ones. Returns false if n is not reached in
  // time.
  bool wait_for_events(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return events_.size() >= n; });
  }

  std::vector<WindowSpec> created;
  std::string create_error;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::vector<Emitted> events_;
};

}  // namespace md::testing
