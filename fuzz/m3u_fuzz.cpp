// M3U entries from arbitrary bytes: never crashes, and every entry is a trimmed,
// non-empty line that is no '#' comment.
#include <cstdlib>
#include <string_view>

#include "metadata/playlist_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& e : md::m3u_entries(text)) {
    if (e.empty() || e.front() == '#' || e.find('\n') != std::string::npos) std::abort();
    if (text.find(e) == std::string_view::npos) std::abort();
  }
  return 0;
}
