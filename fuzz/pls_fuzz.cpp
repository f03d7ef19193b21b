// PLS entries from arbitrary bytes: numbers strictly ascending, values taken from the text.
#include <cstdlib>
#include <string_view>

#include "metadata/playlist_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = md::pls_entries(text);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i - 1].number >= entries[i].number) std::abort();
    if (text.find(entries[i].file) == std::string_view::npos) std::abort();
  }
  return 0;
}
