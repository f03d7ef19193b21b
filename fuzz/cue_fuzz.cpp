// CUE sheets from arbitrary bytes: one entry per INDEX 01 line at most, never a crash.
#include <cstdlib>
#include <string_view>

#include "metadata/playlist_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto indexes = md::cue_indexes(text);
  std::size_t lines = 0;
  for (std::size_t pos = 0; (pos = text.find("INDEX 01 ", pos)) != std::string_view::npos; pos += 9) ++lines;
  if (indexes.size() > lines) std::abort();
  for (const auto& ix : indexes) (void)md::whole_seconds(ix.start);
  return 0;
}
