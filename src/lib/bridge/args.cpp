/*
 * Turns a page call's JSON arguments into C++ values through typed getters. They go through
 * lookup, which settles bytes payloads and missing keys, and then check the JSON type before
 * reading. A mismatch ends in fail, which throws BindError with the command and key in its text.
 * Args only points at the JSON object, so that object must outlive it.
 */
#include "lib/bridge/args.h"

#include <cmath>

namespace md {

using json = nlohmann::json;

void Args::fail(std::string_view key, const std::string& reason) const {
  throw BindError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

const json* Args::lookup(std::string_view key, bool optional) const {
  // Checked first, so a bytes payload fails even for an optional key.
  if (bytes_) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  if (object_ != nullptr && object_->is_object()) {
    auto it = object_->find(key);
    if (it != object_->end()) return &*it;
  }
  if (optional) return nullptr;
  fail(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::text(std::string_view key) const {
  const json* v = lookup(key, false);
  if (!v->is_string()) fail(key, "invalid type: " + describe_json_value(*v) + ", expected a string");
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const json* v = lookup(key, false);
  if (!v->is_boolean()) fail(key, "invalid type: " + describe_json_value(*v) + ", expected a boolean");
  return v->get<bool>();
}

std::uint64_t Args::index(std::string_view key) const {
  const json* v = lookup(key, false);
  // Parsed JSON stores 5 as unsigned and -5 as signed, so -5 is an invalid value, while 5.0 is a
  // float and an invalid type.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) fail(key, "invalid value: " + describe_json_value(*v) + ", expected u64");
  fail(key, "invalid type: " + describe_json_value(*v) + ", expected u64");
}

float Args::f32(std::string_view key) const {
  const json* v = lookup(key, false);
  if (!v->is_number()) fail(key, "invalid type: " + describe_json_value(*v) + ", expected f32");
  return static_cast<float>(v->get<double>());
}

double Args::f64(std::string_view key) const {
  const json* v = lookup(key, false);
  if (!v->is_number()) fail(key, "invalid type: " + describe_json_value(*v) + ", expected f64");
  return v->get<double>();
}

std::optional<double> Args::optional_f64(std::string_view key) const {
  const json* v = lookup(key, true);
  // An explicit null counts as absent, while a zero is a value.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) fail(key, "invalid type: " + describe_json_value(*v) + ", expected f64");
  return v->get<double>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  const json* v = lookup(key, false);
  if (!v->is_array()) fail(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One bad element rejects the whole list; the message names the list's key, not the position.
    if (!item.is_string()) fail(key, "invalid type: " + describe_json_value(item) + ", expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Track Args::track(std::string_view key) const {
  const json* v = lookup(key, false);
  try {
    return track_from_json(*v);
  } catch (const JsonReadError& e) {
    // Rethrown as a BindError so that the message carries the same prefix as the other getters'.
    fail(key, e.what());
  }
}

std::vector<Track> Args::track_list(std::string_view key) const {
  const json* v = lookup(key, false);
  try {
    return tracks_from_json(*v);
  } catch (const JsonReadError& e) {
    fail(key, e.what());
  }
}

}  // namespace md
