#pragma once
// Holds back what is meant for the main page until that page listens to "file-opened".
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace md {

class LaunchGate {
 public:
  // The shell's notice that a page started listening to an event; opens the gate when
  // the page of "main" listens to "file-opened".
  void page_listens(std::string_view label, std::string_view event);
  // Opens the gate: waiters return, held actions run on the caller's thread, in order.
  void open();
  bool is_open() const;
  // Blocks until the gate is open.
  void wait();
  // Runs fn now when the gate is open, else when it opens.
  void when_open(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace md
