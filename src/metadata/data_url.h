#pragma once
// Standard base64 (RFC 4648, '=' padding) and the image data URLs covers travel in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Appends the base64 text of the bytes to `out`.
void base64_append(std::string& out, const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}
// Strict: the standard alphabet, length a multiple of four, padding only at the end,
// no white space, and unused bits of the last symbol zero.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// "data:" + mime + ";base64," + base64(bytes)
std::string to_data_url(std::string_view mime, const std::uint8_t* data, std::size_t size);
inline std::string to_data_url(std::string_view mime, const std::vector<std::uint8_t>& bytes) {
  return to_data_url(mime, bytes.data(), bytes.size());
}

enum class PictureKind { Jpeg, Png };
struct DecodedPicture {
  std::vector<std::uint8_t> bytes;
  PictureKind kind;
};
// The text must begin with "data:" and contain ','; everything after the first ',' must be
// strict base64. The kind is PNG when the text contains "image/png" anywhere, else JPEG.
std::optional<DecodedPicture> decode_data_url(std::string_view text);

}  // namespace md
