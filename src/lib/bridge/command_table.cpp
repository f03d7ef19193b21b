/*
 * Finds the body for a named command, runs it on the caller's thread or on the pool, and lets a
 * reply be given at most once. dispatch_command looks the name up, then either runs the body
 * directly or moves a copy of it with the invocation into a pool task. Copies of a Reply share one
 * state, so a body may hand it to a later callback. The pool has one queue for parallel tasks, and
 * a serial list emptied by a single drain task that itself goes through that queue.
 */
#include "lib/bridge/command_table.h"

#include <algorithm>
#include <cstring>

#include "lib/bridge/task_pool.h"

namespace md {

void Reply::resolve(const nlohmann::ordered_json& value) const {
  // Invalid UTF-8 is replaced instead of making dump throw.
  resolve_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The responder, exactly once: the first answer takes it, later answers get nothing.
static std::shared_ptr<Responder> take_once(std::mutex& mu, bool& done, std::shared_ptr<Responder>& r) {
  std::lock_guard lock(mu);
  if (done) return nullptr;
  done = true;
  return std::move(r);
}

void Reply::resolve_json(std::string json_text) const {
  if (!state_) return;
  // The responder is called after the lock is released, so it may use the same reply without
  // deadlock.
  if (auto r = take_once(state_->mu, state_->done, state_->responder)) r->resolve(std::move(json_text));
}

void Reply::reject(std::string message) const {
  if (!state_) return;
  if (auto r = take_once(state_->mu, state_->done, state_->responder)) r->reject(std::move(message));
}

bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void CommandTable::add(std::string name, Runs runs, Body body) {
  if (name.empty() || name.size() > kMaxLen) throw std::invalid_argument("bad command name: " + name);
  auto& bucket = by_length_[name.size()];
  for (auto& c : bucket) {
    if (c.name == name) {
      // A name added twice keeps its place and takes the later body.
      c = Command{std::move(name), runs, std::move(body)};
      return;
    }
  }
  bucket.push_back(Command{std::move(name), runs, std::move(body)});
}

void CommandTable::add_value(std::string name, ValueBody body, Runs runs) {
  add(std::move(name), runs, [body = std::move(body)](Invocation& inv) {
    Args args = inv.bind();
    inv.reply.resolve(body(args, inv.supplied));
  });
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.empty() || name.size() > kMaxLen) return nullptr;
  for (const auto& c : by_length_[name.size()]) {
    // Every name in this bucket has the same length as `name`, so comparing that many bytes is
    // enough.
    if (std::memcmp(c.name.data(), name.data(), name.size()) == 0) return &c;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& bucket : by_length_)
    for (const auto& c : bucket) out.push_back(c.name);
  return out;
}

std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {
void run_body(const Body& body, Invocation& inv) {
  try {
    body(inv);
  } catch (const BindError& e) {
    inv.reply.reject(e.what());
  } catch (const CommandFailure& e) {
    inv.reply.reject(e.what());
  } catch (const std::exception& e) {
    // A fault in a body must not leave the page waiting for an answer.
    inv.reply.reject(e.what());
  }
}
}  // namespace

bool dispatch_command(const CommandTable& table, Invocation inv, TaskPool& pool) {
  const Command* cmd = table.find(inv.command);
  // No answer is given for an unknown name; the false result leaves that to the caller.
  if (cmd == nullptr) return false;
  if (cmd->runs == Runs::Main) {
    run_body(cmd->body, inv);
  } else {
    Body body = cmd->body;  // the table outlives the pool's tasks, but keep the task self-contained
    auto task = [body = std::move(body), inv = std::move(inv)]() mutable { run_body(body, inv); };
    if (cmd->runs == Runs::Serial)
      pool.spawn_serial(std::move(task));
    else
      pool.spawn(std::move(task));
  }
  return true;
}

TaskPool::TaskPool(unsigned workers, unsigned most_workers) : most_(std::max(workers, most_workers)) {
  std::lock_guard lock(mu_);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // No thread is started once stopping_ is set, so the list no longer changes.
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // A worker that was notified but has not woken still counts as idle, so idle_ is compared with
    // the queue length: one idle worker and two queued tasks start another thread, up to most_.
    if (!stopping_ && idle_ < queue_.size() && threads_.size() < most_) threads_.emplace_back([this] { work(); });
  }
  cv_.notify_one();
}

void TaskPool::spawn_serial(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    serial_.push_back(std::move(task));
    // The running drain will pick the task up, as it clears the flag only under this lock and with
    // the list empty.
    if (serial_running_) return;
    serial_running_ = true;
  }
  spawn([this] { drain_serial(); });
}

// Runs the serial tasks until none is left; only one drain runs at a time.
void TaskPool::drain_serial() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (serial_.empty()) {
        serial_running_ = false;
        return;
      }
      task = std::move(serial_.front());
      serial_.pop_front();
    }
    task();
  }
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Reached with an empty queue only when stopping, so tasks already queued still run before
      // the threads end.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace md
