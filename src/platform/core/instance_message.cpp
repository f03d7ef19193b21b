/*
 * Carries a later start's arguments and working folder as JSON text, and builds the socket name
 * from the user, data folder and secret.
 */
#include "platform/core/instance_message.h"

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/core/text.h"

namespace md::platform {

std::string encode_instance_message(const InstanceMessage& m) {
  nlohmann::ordered_json j;
  j["args"] = nlohmann::ordered_json::array();
  for (const auto& a : m.args) j["args"].push_back(to_valid_utf8(a));
  j["cwd"] = to_valid_utf8(m.cwd);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<InstanceMessage> decode_instance_message(std::string_view bytes) {
  // Checked before parsing, so an oversized message costs no parse; exactly 4194304 bytes still
  // pass.
  if (bytes.size() > kMaxInstanceMessage) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which the is_object test then
  // turns away.
  nlohmann::json j = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
  InstanceMessage m;
  for (const auto& a : *args) {
    // One argument of another type rejects the whole message, since skipping it would shift the
    // ones after it.
    if (!a.is_string()) return std::nullopt;
    m.args.push_back(a.get<std::string>());
  }
  m.cwd = cwd->get<std::string>();
  return m;
}

std::string instance_socket_name(std::string_view identifier, unsigned uid, std::string_view data_dir,
                                 std::string_view secret) {
  // FNV-1a of the data folder: starts that share one page store share one instance.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data_dir) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // The longest tail is 28 characters with a 32-bit uid: two dashes, 10 digits and 16 hex digits,
  // so it is not cut.
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%u-%016llx", uid, static_cast<unsigned long long>(h));
  return std::string(identifier) + tail + "-" + std::string(secret);
}

}  // namespace md::platform
