#pragma once
// Text helpers for tags, paths and playlists: UTF-8 validity, Unicode lower-casing and
// White_Space trimming, line splitting, and number parsing that ignores the C locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The full Unicode lower-case mapping of the text (so 'İ' becomes "i̇" and a final 'Σ'
// becomes 'ς'). ASCII text takes a fast path with the same result.
std::string to_lower(std::string_view s);

// The text without Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view s);

// The first word of the text, words separated by Unicode White_Space; empty when none.
std::string_view first_word(std::string_view s);

// Lines of a playlist: split at '\n', one '\r' before it dropped, a last line without
// '\n' kept, each line trimmed; lines empty after trimming are left out.
std::vector<std::string_view> playlist_lines(std::string_view text);

// Decimal floating-point number as the whole text: optional sign, digits with an optional
// fraction and exponent, or "inf"/"infinity"/"nan" in any case. Independent of locale.
std::optional<double> parse_decimal_double(std::string_view s);

// Optional '+', then only ASCII digits, the value fitting 32 bits unsigned.
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Shortest decimal text of an unsigned number.
std::string decimal(std::uint64_t v);

}  // namespace md
