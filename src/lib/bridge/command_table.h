#pragma once
// The program's commands by name, and the dispatcher that binds and answers a page call.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_api/app.h"
#include "lib/bridge/args.h"

namespace md {

struct AudioState;
class TaskPool;

// The answer channel of one call: answered exactly once, resolved with JSON text or
// rejected with a plain message. Later answers are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<Responder> r) : state_(std::make_shared<State>(std::move(r))) {}
  void resolve(const nlohmann::ordered_json& value) const;
  void resolve_json(std::string json_text) const;
  void reject(std::string message) const;
  bool answered() const;

 private:
  struct State {
    explicit State(std::shared_ptr<Responder> r) : responder(std::move(r)) {}
    std::mutex mu;
    bool done = false;
    std::shared_ptr<Responder> responder;
  };
  std::shared_ptr<State> state_;
};

// Values the native side supplies; the page never sends them.
struct Supplied {
  AppHandle* app = nullptr;
  AudioState* state = nullptr;
  std::shared_ptr<WindowHandle> window;  // the calling window
};

struct Invocation {
  std::string command;
  nlohmann::json args;         // the call's argument object (null when none was sent)
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  // An event call's payload as JSON text, written where the call was read and taken out
  // of `args` (empty: the payload, if any, is still in `args`).
  std::optional<std::string> payload_json;
  Supplied supplied;
  Reply reply;

  Args bind() const { return Args(command, &args, bytes_payload); }
};

// A body's failure; what() is the message the page receives unchanged.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Main: on the main thread. Task: on the worker pool. Serial: on the worker pool, one at
// a time in the order called (writes, which must neither overlap nor change order).
enum class Runs { Main, Task, Serial };

// A body answers through inv.reply, now or later. BindError and CommandFailure thrown
// while the body runs reject the call with their message.
using Body = std::function<void(Invocation& inv)>;
// The common shape: bind, compute, answer the value.
using ValueBody = std::function<nlohmann::ordered_json(const Args& args, const Supplied& supplied)>;

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  Body body;
};

class CommandTable {
 public:
  void add(std::string name, Runs runs, Body body);
  void add_value(std::string name, ValueBody body, Runs runs = Runs::Main);
  // Exact, case-sensitive; allocates nothing.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  // Buckets by name length (plugin keys included).
  static constexpr std::size_t kMaxLen = 64;
  std::array<std::vector<Command>, kMaxLen + 1> by_length_;
};

// Runs a call: false when the name is not a command of the table (the caller then answers
// "Command NAME not found"). Task and Serial commands go to `pool` and are answered
// from there.
bool dispatch_command(const CommandTable& table, Invocation inv, TaskPool& pool);

// "Command NAME not found"
std::string command_not_found_message(std::string_view name);

}  // namespace md
