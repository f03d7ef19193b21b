#pragma once
// Binding a command's page arguments by key, with the bridge's exact messages.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/track.h"

namespace md {

// An argument that cannot be bound; what() is the whole message the call is rejected with:
// "invalid args `KEY` for command `NAME`: REASON".
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  // `object` may be null (a call without arguments) or any JSON value; keys are looked
  // up only when it is an object. `bytes_payload` marks a call that carried raw bytes.
  Args(std::string_view command, const nlohmann::json* object, bool bytes_payload = false)
      : command_(command), object_(object), bytes_(bytes_payload) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t index(std::string_view key) const;
  float f32(std::string_view key) const;
  double f64(std::string_view key) const;
  std::optional<double> optional_f64(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  Track track(std::string_view key) const;
  std::vector<Track> track_list(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  // The value under key; absent keys throw the missing-key message unless optional.
  const nlohmann::json* lookup(std::string_view key, bool optional) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  std::string command_;
  const nlohmann::json* object_;
  bool bytes_;
};

}  // namespace md
