#pragma once
// Which addresses the page may hand to the system's URL opener: mail, telephone and web
// links, and the store review link of the Support pane. Everything else is refused.
#include <optional>
#include <string>
#include <string_view>

namespace md::facilities {

// The store review link the Support pane opens (the page uses the same text).
inline constexpr std::string_view kStoreReviewUrl = "ms-windows-store://review/?ProductId=9NMDRIFTBETA";

// nullopt when the address may be opened; otherwise the refusal's message.
std::optional<std::string> check_opener_scope(std::string_view url);

}  // namespace md::facilities
