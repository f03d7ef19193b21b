#pragma once
// The page's files, compiled into the executable at build time.
#include <cstddef>
#include <span>
#include <string_view>

namespace md {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-XXXX.js", ...
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The asset at exactly this path, or nullptr.
const EmbeddedAsset* find_asset(std::string_view path);

// The same look-up in any table sorted by path.
const EmbeddedAsset* find_asset_in(std::span<const EmbeddedAsset> assets, std::string_view path);

}  // namespace md
