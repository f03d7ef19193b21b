#pragma once
// One running instance per user and data folder, over an abstract Unix socket. Needs
// no session bus; the kernel settles a race in bind(). The socket's name holds a secret
// kept in a file only the user can read, so no other user can hold the name first, and a
// later start checks who listens before it sends anything.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/instance_message.h"

namespace md::platform {

class SingleInstance {
 public:
  enum class Outcome {
    Primary,        // this process is the running instance
    HandedOver,     // another instance runs and has confirmed the message
    NotHandedOver,  // the message was sent but never confirmed: `error` says why
    Foreign,        // the name is held by a process of another user: nothing was sent
    Failed,         // nothing was sent and nothing holds the name: `error` says why
  };

  // Tries to become the running instance under `name`; when a process of this user
  // already is, hands `message` to it and waits for its receipt as long as it keeps the
  // connection open (a busy instance answers late; one that ends frees the name, and
  // this start tries again to become the running instance).
  static Outcome acquire(const std::string& name, const InstanceMessage& message,
                         std::unique_ptr<SingleInstance>& primary, std::string& error);

  // The whole check for this user and data folder: the secret from `secret_dir` (made
  // there when missing), then acquire(). When a process of another user holds the name,
  // the secret is renewed and the start goes on under the new name.
  static Outcome acquire_for_user(std::string_view identifier, const std::string& data_dir,
                                  const std::string& secret_dir, const InstanceMessage& message,
                                  std::unique_ptr<SingleInstance>& primary, std::string& error);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts taking messages on the thread-default GLib main context (the main loop);
  // `on_message` runs there. Messages from processes of other users are dropped, and so
  // are malformed ones. Later starts that arrived before serve() are handled then.
  void serve(std::function<void(InstanceMessage)> on_message);

  // The user's instance secret in `dir` (32 hex digits in a file only the user can read),
  // made when missing or when `renew`; nullopt with `error` when the file there is not the
  // user's own private file or cannot be made.
  static std::optional<std::string> secret(const std::string& dir, bool renew, std::string& error);

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace md::platform
