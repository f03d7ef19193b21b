/*
 * Finds an asset by its exact path with a binary search, which relies on the table being sorted by
 * path.
 */
#include <algorithm>

#include "config/assets.h"

namespace md {

const EmbeddedAsset* find_asset_in(std::span<const EmbeddedAsset> all, std::string_view path) {
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == all.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace md
