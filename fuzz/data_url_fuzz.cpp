// The data-URL decoder over arbitrary text: whatever it accepts re-encodes to the same
// base64 text, and encoding then decoding any bytes gives them back.
#include <cstdlib>
#include <string_view>

#include "metadata/data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto d = md::decode_data_url(text)) {
    if (md::base64_encode(d->bytes) != text.substr(text.find(',') + 1)) std::abort();
  }
  auto back = md::base64_decode(md::base64_encode(data, size));
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
