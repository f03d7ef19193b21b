#pragma once
// What the page may call of the framework-level commands ("plugin:NAME|COMMAND"), from
// which windows and documents, and which addresses the URL opener may open.
// Pure functions over text; no GTK.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace md::config {

class PermissionTable {
 public:
  // The allowed command keys, sorted in byte order.
  std::span<const std::string_view> allowed_keys() const;
  // The labels of the windows whose pages may call anything.
  std::span<const std::string_view> window_labels() const;
  // The opener's URL patterns ("*" matches any run of characters).
  std::span<const std::string_view> opener_scope() const;

  bool key_allowed(std::string_view key) const;
  bool window_allowed(std::string_view label) const;
  bool url_in_opener_scope(std::string_view url) const;
};

// The one table of the program.
const PermissionTable& permission_table();

// The scheme and host the program's own documents are served from.
// The store review page the Support pane links to; the opener admits exactly this address.
inline constexpr std::string_view kStoreReviewUrl = "https://melodrift.quillstonelabs.com/review";

inline constexpr std::string_view kAppScheme = "melodrift";
inline constexpr std::string_view kAppOrigin = "melodrift://app";

// True when the document address is one of the program's own ("melodrift://app/...").
bool is_app_document(std::string_view document_uri);

// Glob match where '*' stands for any run of characters (also none); everything else
// compares exactly, byte for byte.
bool glob_match(std::string_view pattern, std::string_view text);

// Checks one page call before it runs. `key` is the command name as sent, `document_uri`
// the address of the calling page, `label` its window's label, `args` the call's
// arguments. Program commands (no "plugin:" prefix) need no grant, but still only run
// for the program's own documents in the known windows. Answers nullopt when the call
// may run, or the message the call is refused with.
std::optional<std::string> check_call(const PermissionTable& table, std::string_view key,
                                      std::string_view document_uri, std::string_view label,
                                      const nlohmann::json& args);

}  // namespace md::config
