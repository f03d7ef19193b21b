#pragma once
// The version object the settings window shows.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace md::system {

inline constexpr char kBuildNumber[] = "117";
// The date of build 117, YYYY-MM-DD: a constant of the program, the same in every build.
inline constexpr char kBuildDate[] = "2026-03-15";

// {"build", "build_date", "version"} in key order; "0.9.3" when there is no version.
nlohmann::ordered_json app_version_info(const std::optional<std::string>& configured_version);

}  // namespace md::system
