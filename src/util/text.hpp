#pragma once
// Small operations on UTF-8 text.
#include <cstdint>
#include <string>
#include <string_view>

namespace tcm {

// Unicode white space (the White_Space property) trimmed from both ends, or only the start.
// Invalid bytes are never trimmed.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);

// The first character boundary at or after byte `pos` (the text's length when none).
size_t next_char_boundary(std::string_view text, size_t pos);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits, so the text is one
// query value or one path segment.
std::string percent_encode(std::string_view text);

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Path text with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A size as the library shows sizes: decimal units, three digits at most ("840 KB", "1.2 GB").
std::string byte_size_text(uint64_t bytes);

// The value of one hexadecimal digit, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tcm
