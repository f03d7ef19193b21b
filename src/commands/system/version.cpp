/*
 * Builds the version object from two compiled-in constants and the configured version, with a
 * fixed fallback when there is none.
 */
#include "commands/system/version.h"

namespace md::system {

nlohmann::ordered_json app_version_info(const std::optional<std::string>& configured_version) {
  // Written in ascending key order.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["build"] = kBuildNumber;
  v["build_date"] = kBuildDate;
  v["version"] = configured_version.value_or("0.9.3");
  return v;
}

}  // namespace md::system
