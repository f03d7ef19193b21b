#pragma once
// How addresses under the program's own scheme map to the embedded page files.
#include <optional>
#include <string>
#include <string_view>

namespace md::platform {

// The asset path ("/index.html", "/assets/x.js") for an address under the program's
// scheme and host ("melodrift://app/index.html?window=settings" -> "/index.html").
// The query and fragment are ignored, percent escapes decoded, "/" means "/index.html".
// nullopt for any other scheme or host and for a path that cannot name an asset
// (an escape that is not two hex digits, a NUL byte, "." or ".." segments).
std::optional<std::string> asset_path_for_uri(std::string_view uri);

// The content type served for an asset, from its extension (case-insensitive);
// "application/octet-stream" for unknown ones.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace md::platform
