#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace md::platform {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (each maximal
// ill-formed subpart becomes one replacement character). Valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// The process arguments as valid UTF-8 strings, program path first.
std::vector<std::string> arguments_as_utf8(int argc, const char* const* argv);

// Event names: letters, digits, '-', '/', ':' and '_' only, at least one character.
bool is_valid_event_name(std::string_view name);

}  // namespace md::platform
