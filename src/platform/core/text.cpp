/*
 * Repairs byte strings into well-formed UTF-8 and checks event names against a fixed ASCII set;
 * the process arguments go through the same repair one by one.
 */
#include "platform/core/text.h"

namespace md::platform {

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t len = 0;
    // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
    // values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    // A stray continuation byte, C0, C1 and F5 to FF can start no sequence, so each is replaced by
    // itself.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      unsigned char lower = k == 1 ? lo : 0x80, upper = k == 1 ? hi : 0xBF;
      if (j >= n || b[j] < lower || b[j] > upper) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.data() + i, len);
    } else {
      out += kReplacement;  // the maximal subpart up to j is replaced once
    }
    // j is the first byte not used up and is at least i + 1, so the loop moves on. A byte that
    // broke a sequence is read again as a possible start: E2 82 41 gives one U+FFFD and then "A",
    // while ED A0 80 gives three, because A0 already fails as second byte.
    i = j;
  }
  return out;
}

std::vector<std::string> arguments_as_utf8(int argc, const char* const* argv) {
  std::vector<std::string> out;
  // A null entry becomes an empty string, which keeps the later arguments at their positions.
  for (int i = 0; i < argc; ++i) out.push_back(to_valid_utf8(argv[i] ? argv[i] : ""));
  return out;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace md::platform
