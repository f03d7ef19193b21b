/*
 * Turns bytes into base64 text and back, and wraps that text in data URLs. Encoding flows through
 * base64_append: base64_encode and to_data_url hand it the string to extend, and it fills a stack
 * buffer from whole groups of three bytes, with AVX2 where the processor has it and a table of
 * character pairs for the rest. Decoding goes symbol by symbol through a reverse table and gives
 * up at the first irregularity. Both tables are built at compile time from the same alphabet; the
 * AVX2 path carries its own offsets, which must agree with it.
 */
#include "metadata/data_url.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace md {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse of kAlphabet: -1 marks every byte that is no symbol, '=' included, so base64_decode has
// to deal with padding before it looks here.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

namespace {
// Two output characters for every 12 bits of input.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      const auto hi = static_cast<std::uint8_t>(kAlphabet[i >> 6]);
      const auto lo = static_cast<std::uint8_t>(kAlphabet[i & 63]);
      pairs[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(hi | (lo << 8));  // little-endian bytes
    }
  }
};
constexpr PairTable kPairs;

// `twelve_bits` must be below 4096, the size of the table. For example 0x410 splits into 16 and 16
// and gives "QQ".
inline void put_pair(char* out, std::uint32_t twelve_bits) {
  const std::uint16_t v = kPairs.pairs[twelve_bits];
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}
}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
// 24 input bytes to 32 characters per step with AVX2 (covers are tens of kilobytes and a
// scan answers with every one of them). Reads 28 bytes per step; returns bytes consumed.
__attribute__((target("avx2"))) static std::size_t encode_avx2(const std::uint8_t* src, std::size_t size, char* dst) {
  std::size_t i = 0;
  // Each lane holds 12 input bytes. Every three of them, b0 b1 b2, become b1 b0 b2 b1, so that
  // each 16-bit half of a 32-bit word contains all the bits of two symbols.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shift = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  // The second load starts at byte 12 and spans 16, so 28 bytes must remain although only 24 are
  // used; the tail is left to the caller.
  for (; i + 28 <= size; i += 24, dst += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    in = _mm256_shuffle_epi8(in, spread);
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    // Keeping the high half of the product shifts right by a different amount in each 16-bit half:
    // by 10 for the first symbol, by 6 for the third.
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    // The second and fourth symbols move left, by 4 and by 8, into the upper byte of their half,
    // so `idx` ends up with one value from 0 to 63 per byte.
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i idx = _mm256_or_si256(t1, t3);
    // Saturating subtraction folds 0 to 51 into 0 and sends 52 to 63 to 1 to 12; values below 26
    // are then moved to 13, so each range picks its own offset from `shift`. For 62 the slot is
    // 11, whose offset '+' - 62 yields '+'.
    __m256i r = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    const __m256i lower = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
    r = _mm256_or_si256(r, _mm256_and_si256(lower, _mm256_set1_epi8(13)));
    r = _mm256_add_epi8(_mm256_shuffle_epi8(shift, r), idx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), r);
  }
  return i;
}
static const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

void base64_append(std::string& out, const std::uint8_t* data, std::size_t size) {
  out.reserve(out.size() + (size + 2) / 3 * 4);
  // Encoded through a small buffer, so the output is written once and never zero-filled.
  char buf[4096];
  std::size_t i = 0;
  while (i + 3 <= size) {
    char* o = buf;
    // A round takes at most 3072 bytes, which fill the 4096 characters of `buf` exactly, and it
    // ends on a multiple of three.
    const std::size_t stop = std::min(size - size % 3, i + sizeof buf / 4 * 3);
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveAvx2) {
      // The vector code is given only this round's bytes, so its wide reads stay inside `data`;
      // the scalar loop finishes what it leaves.
      const std::size_t n = encode_avx2(data + i, stop - i, o);
      i += n;
      o += n / 3 * 4;
    }
#endif
    for (; i < stop; i += 3, o += 4) {
      const std::uint32_t n = (static_cast<std::uint32_t>(data[i]) << 16) |
                              (static_cast<std::uint32_t>(data[i + 1]) << 8) | data[i + 2];
      put_pair(o, n >> 12);
      put_pair(o + 2, n & 0xFFF);
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
  }
  if (size - i == 1) {
    const std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
    put_pair(buf, n >> 12);
    buf[2] = buf[3] = '=';
    out.append(buf, 4);
  } else if (size - i == 2) {
    const std::uint32_t n = (static_cast<std::uint32_t>(data[i]) << 16) | (static_cast<std::uint32_t>(data[i + 1]) << 8);
    put_pair(buf, n >> 12);
    buf[2] = kAlphabet[(n >> 6) & 63];
    buf[3] = '=';
    out.append(buf, 4);
  }
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  base64_append(out, data, size);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') {
        // Padding may stand only in the third and fourth places of the last group.
        if (!last || k < 2) return std::nullopt;
        ++pad;
        n <<= 6;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      int v = kTable[c];
      if (v < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Canonical encoding: bits that the padding leaves unused must be zero.
    if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    // "QQ==" gives n = 0x410000 and passes as the byte 0x41; "QR==" gives 0x411000 and is refused,
    // so a byte sequence has just one accepted text.
    if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
  }
  return out;
}

std::string to_data_url(std::string_view mime, const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(5 + mime.size() + 8 + (size + 2) / 3 * 4);
  out += "data:";
  out += mime;
  out += ";base64,";
  base64_append(out, data, size);
  return out;
}

std::optional<DecodedPicture> decode_data_url(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto bytes = base64_decode(text.substr(comma + 1));
  if (!bytes) return std::nullopt;
  PictureKind kind = text.find("image/png") != std::string_view::npos ? PictureKind::Png : PictureKind::Jpeg;
  return DecodedPicture{std::move(*bytes), kind};
}

}  // namespace md
