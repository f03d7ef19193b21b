#include "commands/system/version.h"

#ifndef MD_BUILD_DATE
#error "MD_BUILD_DATE must be defined by the build"
#endif

namespace md::system {

const char* build_date() { return MD_BUILD_DATE; }

nlohmann::ordered_json app_version_info(const std::optional<std::string>& configured_version) {
  // Written in ascending key order.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["build"] = kBuildNumber;
  v["build_date"] = build_date();
  v["version"] = configured_version.value_or("0.9.3");
  return v;
}

}  // namespace md::system
