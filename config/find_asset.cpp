#include "config/assets.h"

namespace md {

// Kept apart from find_asset_in so that programs without an embedded page can link the
// configuration library.
const EmbeddedAsset* find_asset(std::string_view path) { return find_asset_in(embedded_assets(), path); }

}  // namespace md
