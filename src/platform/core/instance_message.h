#pragma once
// What a later start of the program hands to the running instance.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md::platform {

struct InstanceMessage {
  std::vector<std::string> args;  // the later start's arguments, program path first
  std::string cwd;                // its working folder
};

// One JSON object {"args": [...], "cwd": "..."}; invalid UTF-8 is replaced, never thrown.
std::string encode_instance_message(const InstanceMessage& m);
// nullopt for anything that is not exactly that shape.
std::optional<InstanceMessage> decode_instance_message(std::string_view bytes);

// Largest message accepted from a later start.
inline constexpr std::size_t kMaxInstanceMessage = 4u << 20;

// The abstract socket name shared by every start of one user with one data folder; the
// user's secret makes it a name no other user can know.
std::string instance_socket_name(std::string_view identifier, unsigned uid, std::string_view data_dir,
                                 std::string_view secret);

}  // namespace md::platform
