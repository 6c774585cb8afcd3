// UTF-8 helpers shared by the parsers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lingrove {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the scalar value starting at `pos` and advances `pos` past it. An ill-formed sequence
// yields nullopt and advances `pos` by one byte, so callers can always make progress.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// The byte length of the first well-formed sequence at `pos`, or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Byte offset of the first ill-formed sequence, or nullopt when the whole text is valid UTF-8.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !find_invalid_utf8(text).has_value(); }

// Byte offset of the first NUL or ill-formed sequence, or nullopt when the text has neither.
std::optional<std::size_t> find_nul_or_invalid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Number of Unicode scalar values (not bytes) in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

}  // namespace lingrove
