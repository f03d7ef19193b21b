#include "platform/plugins/url_scope.h"

#include <cctype>

namespace md::facilities {
namespace {

// Schemes compare without regard to letter case; what follows is not looked at beyond
// control characters, which no system handler should be given.
bool starts_with_scheme(std::string_view url, std::string_view prefix) {
  if (url.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
  }
  return true;
}

constexpr std::string_view kAllowedPrefixes[] = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

std::optional<std::string> check_opener_scope(std::string_view url) {
  auto refuse = [&] {
    return std::optional<std::string>("Not allowed to open url " + std::string(url) +
                                      ": it is outside the opener's scope");
  };
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return refuse();
  }
  if (url == kStoreReviewUrl) return std::nullopt;
  for (auto prefix : kAllowedPrefixes) {
    if (starts_with_scheme(url, prefix)) return std::nullopt;
  }
  return refuse();
}

}  // namespace md::facilities
