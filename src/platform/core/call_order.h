#pragma once
// The calls of one page, read and handled in the order the page sent them. Reading a call
// (its JSON text into values) is cheap for the usual few bytes but not for a long one: a
// page handing a 10,000-entry list over sends megabytes, and reading them would hold the
// main loop, and every window with it, for tens of milliseconds. A long call is read on a
// worker instead; the calls of the same page that come after it wait until it is handled,
// so the page's order still holds, while the main loop and the other pages go on.
//
// submit and everything `handle` does run on the main thread; `read` runs there too for a
// short call, or on a worker for a long one.
#include <deque>
#include <functional>
#include <memory>

namespace md::platform {

class CallOrder {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // `to_worker` runs its function on a worker; `to_main` runs its function on the main
  // thread (from the main loop).
  CallOrder(Post to_worker, Post to_main);
  // Pending calls are dropped (their handlers are not run); a read still running ends on
  // its worker and is thrown away.
  ~CallOrder();
  CallOrder(const CallOrder&) = delete;
  CallOrder& operator=(const CallOrder&) = delete;

  void submit(bool long_call, std::function<void()> read, std::function<void()> handle);

  // Calls submitted and not yet handled.
  std::size_t pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace md::platform
