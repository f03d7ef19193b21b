#include "platform/core/call_order.h"

#include <utility>

namespace md::platform {

struct CallOrder::State {
  struct Call {
    bool long_call = false;
    bool started = false;  // its read is on a worker
    bool read = false;     // its read is done
    std::function<void()> read_fn;
    std::function<void()> handle;
  };
  Post to_worker;
  Post to_main;
  std::deque<Call> calls;
  bool closed = false;
  bool pumping = false;

  // Handles what is ready at the front, in order; starts the read of a long call that
  // reaches the front and stops there until it is done.
  static void pump(const std::shared_ptr<State>& self) {
    if (self->pumping) return;  // a handler that submits again is picked up by the loop below
    self->pumping = true;
    while (!self->closed && !self->calls.empty()) {
      Call& front = self->calls.front();
      if (front.long_call && !front.read) {
        if (front.started) break;
        front.started = true;
        std::weak_ptr<State> weak = self;
        auto read = std::move(front.read_fn);
        self->to_worker([weak, read = std::move(read), to_main = self->to_main]() mutable {
          read();
          read = nullptr;  // what it held goes here, on the worker
          to_main([weak] {
            auto s = weak.lock();
            if (!s || s->closed || s->calls.empty()) return;
            s->calls.front().read = true;
            pump(s);
          });
        });
        break;
      }
      Call call = std::move(front);
      self->calls.pop_front();
      if (!call.read && call.read_fn) call.read_fn();
      call.read_fn = nullptr;
      if (call.handle) call.handle();
    }
    self->pumping = false;
  }
};

CallOrder::CallOrder(Post to_worker, Post to_main) : state_(std::make_shared<State>()) {
  state_->to_worker = std::move(to_worker);
  state_->to_main = std::move(to_main);
}

CallOrder::~CallOrder() {
  state_->closed = true;
  state_->calls.clear();
}

void CallOrder::submit(bool long_call, std::function<void()> read, std::function<void()> handle) {
  State::Call c;
  c.long_call = long_call;
  c.read_fn = std::move(read);
  c.handle = std::move(handle);
  state_->calls.push_back(std::move(c));
  // A handler may end the page and this object with it: the loop keeps its own owner.
  std::shared_ptr<State> state = state_;
  State::pump(state);
}

std::size_t CallOrder::pending() const { return state_->calls.size(); }

}  // namespace md::platform
