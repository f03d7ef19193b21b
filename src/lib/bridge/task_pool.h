#pragma once
// A pool of worker threads for the commands that run as tasks.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace md {

class TaskPool {
 public:
  // Starts `workers` threads. When a task arrives and every thread is busy, one more is
  // started, up to `most_workers` (never fewer than `workers`): a long task (a scan of a
  // large folder, a read from a stalled disk) then holds its own thread and the calls
  // after it still run.
  explicit TaskPool(unsigned workers = 2, unsigned most_workers = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);
  // Runs on a worker, one serial task at a time, in the order they were spawned.
  void spawn_serial(std::function<void()> task);

 private:
  void work();
  void drain_serial();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> serial_;
  bool serial_running_ = false;
  bool stopping_ = false;
  unsigned idle_ = 0;
  unsigned most_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace md
