/*
 * Turns an address under the program's origin into an asset path, and a path into its content
 * type. asset_path_for_uri works in a fixed order: match the origin, cut off query and fragment,
 * decode the escapes, then refuse dot segments in the decoded text. Neither function opens a file
 * or keeps state, so a returned path may still name no asset.
 */
#include "platform/core/scheme.h"

#include <array>
#include <utility>

#include "config/permissions.h"

namespace md::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::string> asset_path_for_uri(std::string_view uri) {
  const std::string_view origin = config::kAppOrigin;
  if (uri.size() < origin.size() || !iequals(uri.substr(0, origin.size()), origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  // The origin must end here. Otherwise an address whose host merely begins with the right one,
  // such as the origin followed by "x", would pass.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // Cut before decoding, so that an escaped "%3F" stays in the path as a plain "?".
  std::string_view raw = rest.substr(0, rest.find_first_of("?#"));

  std::string path;
  path.reserve(raw.size() + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "/a%4" the escape starts at 2, and 2 + 2 reaches
      // the size of 4, so it is refused.
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, which catches "%00" as well as a raw NUL.
    if (c == '\0') return std::nullopt;
    path += c;
  }
  if (path.empty() || path == "/") return std::string("/index.html");
  // The table is looked up exactly, but refuse dot segments so that no spelling of a
  // path can ever mean anything but the file of that name.
  std::size_t start = 1;
  // A path that gets here begins with a slash, so the first segment starts at 1. Since escapes are
  // already decoded, "/%2e%2e/x" is seen as "/../x" and refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view seg(path.data() + start, end - start);
    if (seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // Only the last segment is searched, so the dot in "/v1.2/readme" gives no extension; a name
  // whose only dot comes first, such as ".txt", has none either.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  for (const auto& [e, type] : kTypes)
    if (iequals(e, ext)) return type;
  return "application/octet-stream";
}

}  // namespace md::platform
