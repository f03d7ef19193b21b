/*
 * Checks, lower-cases, trims and splits UTF-8 text and converts decimal numbers. ASCII takes short
 * paths of its own, and ICU is brought in when a byte of 0x80 or above turns up. The trimming and
 * splitting functions return views into the caller's text, so that text must outlive their
 * results, while to_lower and decimal build new strings. The functions keep no shared state and
 * can be called in any order.
 */
#include "metadata/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace md {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time where possible.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, p + i, 8);
      // The mask keeps the top bit of each byte, so a nonzero result means a non-ASCII byte lies
      // among these eight. The single-byte step below then walks up to it, and also handles a tail
      // shorter than eight.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would exceed U+10FFFF,
    // so both fall to the final else, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = p[i + k];
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 130 to 8364, which
      // is U+20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 has the right shape but decodes to 0,
    // which is below 0x800 and so overlong.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every machine; under a Turkish locale 'I' would
  // become a dotless 'ı'.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {
// Decodes the code point that starts at i; invalid bytes count as one non-space unit.
bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  UChar32 c;
  int32_t off = static_cast<int32_t>(i);
  // U8_NEXT sets c negative for ill-formed bytes but still advances off, so len is usable even
  // when the answer is false. first_word relies on that to step over such bytes.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  len = static_cast<std::size_t>(off) - i;
  return c >= 0 && u_isUWhiteSpace(c);
}
bool space_before(std::string_view s, std::size_t end, std::size_t& len) {
  UChar32 c;
  int32_t off = static_cast<int32_t>(end);
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, off, c);
  len = end - static_cast<std::size_t>(off);
  return c >= 0 && u_isUWhiteSpace(c);
}
// These six are the ASCII characters with the White_Space property, so this shortcut agrees with
// u_isUWhiteSpace.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    unsigned char c = static_cast<unsigned char>(s[b]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++b;
      continue;
    }
    std::size_t len;
    if (!space_at(s.substr(0, e), b, len)) break;
    b += len;
  }
  while (e > b) {
    unsigned char c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --e;
      continue;
    }
    std::size_t len;
    // The view starts at b so that stepping backwards cannot reach into what the first loop
    // removed. With bytes C2 A0 61 20, b stops at 2 and e at 3, leaving "a".
    if (!space_before(s.substr(b), e - b, len)) break;
    e -= len;
  }
  return s.substr(b, e - b);
}

std::string_view first_word(std::string_view s) {
  // Without this trim, leading white space would end the loop at once and give an empty word.
  s = trim_white_space(s);
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (ascii_space(c)) break;
      ++i;
      continue;
    }
    std::size_t len;
    if (space_at(s, i, len)) break;
    i += len;
  }
  return s.substr(0, i);
}

// For "a\r\n\n b" the steps give "a", then an empty line that is dropped, then "b". A final '\n'
// puts pos at the end of the text, so it adds no line.
std::vector<std::string_view> playlist_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::optional<double> parse_decimal_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    // A second sign is refused here because from_chars accepts a '-' of its own, which would let
    // "+-5" through.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  }
  // from_chars takes no hex here (general format) and no leading sign, which we handled.
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // This also covers text that is no number at all, since from_chars then leaves ptr at the start.
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity when the decimal magnitude is large, zero
    // when it is small, as rounding the exact value would give.
    std::string_view mant = s, exp;
    if (auto e = s.find_first_of("eE"); e != std::string_view::npos) {
      mant = s.substr(0, e);
      exp = s.substr(e + 1);
    }
    long long e10 = 0;
    bool eneg = false;
    if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
      eneg = exp.front() == '-';
      exp.remove_prefix(1);
    }
    // The cap keeps a very long exponent from overflowing e10 while leaving it far beyond a
    // double's range.
    for (char c : exp) e10 = std::min<long long>(e10 * 10 + (c - '0'), 1LL << 40);
    if (eneg) e10 = -e10;
    std::string_view ip = mant.substr(0, mant.find('.'));
    std::string_view fp = mant.size() > ip.size() ? mant.substr(ip.size() + 1) : std::string_view{};
    auto nz = ip.find_first_not_of('0');
    // mag estimates the decimal magnitude: integer digits from the first nonzero one, or minus the
    // fraction's leading zeros, plus the exponent. "1e400" gives 1 + 400 = 401, so infinity;
    // "0.001e-400" gives -2 - 400 = -402, so zero.
    long long mag = nz != std::string_view::npos
                        ? static_cast<long long>(ip.size() - nz) + e10
                        : -static_cast<long long>(std::min(fp.find_first_not_of('0'), fp.size())) + e10;
    v = mag > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // sum cannot wrap. "4294967296" is refused at its last digit.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string decimal(std::uint64_t v) {
  // The largest 64-bit value has 20 digits. to_chars writes no terminating zero, so the length
  // comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace md
