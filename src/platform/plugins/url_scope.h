#pragma once
// Which addresses the page may hand to the system's URL opener: mail, telephone and web
// links, and the store review link of the Support pane (the program's permission table).
// Everything else is refused.
#include <optional>
#include <string>
#include <string_view>

namespace md::facilities {

// nullopt when the address may be opened; otherwise the refusal's message.
std::optional<std::string> check_opener_scope(std::string_view url);

}  // namespace md::facilities
