#include "platform/plugins/url_scope.h"

#include "config/permissions.h"

namespace md::facilities {

std::optional<std::string> check_opener_scope(std::string_view url) {
  // Control characters are refused even where a pattern's "*" would admit them: no system
  // handler should be given an address with a line break or a NUL inside.
  bool control = false;
  for (unsigned char c : url) control = control || c < 0x20 || c == 0x7f;
  if (!control && config::permission_table().url_in_opener_scope(url)) return std::nullopt;
  return "Not allowed to open url " + std::string(url) + ": it is outside the opener's scope";
}

}  // namespace md::facilities
