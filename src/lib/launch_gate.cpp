/*
 * A one-way latch: nothing here clears open_ once it is set, and mu_ guards it together with the
 * actions held until then.
 */
#include "lib/launch_gate.h"

namespace md {

void LaunchGate::page_listens(std::string_view label, std::string_view event) {
  if (label == "main" && event == "file-opened") open();
}

void LaunchGate::open() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mu_);
    if (open_) return;
    open_ = true;
    held.swap(held_);
  }
  cv_.notify_all();
  // Runs after the lock is released, so a held action may call back into the gate without
  // deadlock.
  for (auto& fn : held) fn();
}

bool LaunchGate::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void LaunchGate::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return open_; });
}

void LaunchGate::when_open(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!open_) {
      held_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace md
