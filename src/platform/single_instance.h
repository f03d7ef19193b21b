#pragma once
// One running instance per user and data folder, over an abstract Unix socket. Needs
// no session bus and leaves no file behind; the kernel settles a race in bind().
#include <functional>
#include <memory>
#include <string>

#include "platform/core/instance_message.h"

namespace md::platform {

class SingleInstance {
 public:
  enum class Outcome {
    Primary,     // this process is the running instance
    HandedOver,  // another instance runs and has the message
    Failed,      // neither: `error` says why
  };

  // Tries to become the running instance under `name`; when another process already is,
  // hands `message` to it (waiting up to `timeout_ms` for its receipt) instead.
  static Outcome acquire(const std::string& name, const InstanceMessage& message,
                         std::unique_ptr<SingleInstance>& primary, std::string& error, int timeout_ms = 5000);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts taking messages on the thread-default GLib main context (the main loop);
  // `on_message` runs there. Messages from processes of other users are dropped, and so
  // are malformed ones. Later starts that arrived before serve() are handled then.
  void serve(std::function<void(InstanceMessage)> on_message);

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace md::platform
