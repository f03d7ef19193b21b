#pragma once
// The duration FFmpeg's probe reports for a file, for streams TagLib cannot measure.
#include <optional>
#include <string_view>

namespace md {

// Seconds, or none when the file cannot be probed or reports no duration.
std::optional<double> probe_duration_seconds(std::string_view path);

}  // namespace md
