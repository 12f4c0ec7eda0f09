/*
 * UTF-8 helpers that work on bytes: trimming Unicode white space, finding character boundaries,
 * checking and repairing encoding, percent-encoding, replacing substrings and formatting sizes.
 * Trimming decodes one character at a time through lead_length, a continuation check and decode.
 * Validation and repair use the stricter utf8_seq_len, which also rejects overlong forms,
 * surrogates and values above U+10FFFF.
 */
#include "util/text.hpp"

#include <cmath>
#include <cstdio>

namespace tcm {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The characters Unicode marks as White_Space.
bool is_space_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
  }
}

size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  // 0 for a continuation byte or a byte that cannot start a sequence.
  return 0;
}

// Length of the white-space character starting at i, or 0.
size_t space_at(std::string_view s, size_t i) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t len = lead_length(*p);
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if (!is_continuation(p[k])) return 0;
  return is_space_code_point(decode(p, len)) ? len : 0;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_seq_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size();
  if (c < 0x80) return 1;
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could only encode overlong forms of ASCII, so two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    // E0 below A0 would be overlong; ED above 9F would encode a surrogate.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (c == 0xED && b(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // F0 below 90 would be overlong; F4 above 8F would pass U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_unicode_space_start(text);
  size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    // At most three continuation bytes are stepped over; space_at must then end exactly at `end`,
    // or a stray byte stops the trim.
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
      --start;
    size_t n = space_at(text, start);
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(0, end);
}

// Moves pos forward past continuation bytes to the start of a character, or to the end.
size_t next_char_boundary(std::string_view text, size_t pos) {
  while (pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos < text.size() ? pos : text.size();
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // The unreserved set of RFC 3986; everything else is encoded byte by byte: a space gives %20,
    // é (C3 A9) gives %C3%A9.
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // The search resumes after the inserted text, so replacing a by aa in "aa" gives "aaaa" instead
  // of looping.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string byte_size_text(uint64_t bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes);
  size_t i = 0;
  while (v >= 1000 && i < 4) v /= 1000, ++i;
  // Rounding may carry into the next unit: 999,999 bytes is "1.0 MB", not "1000 KB".
  if (std::round(v) >= 1000 && i < 4) v /= 1000, ++i;
  char text[32];
  // One decimal below 10, judged after rounding: 9,960 bytes is 9.96 KB, which rounds to 10.0, so
  // it prints as 10 KB.
  std::snprintf(text, sizeof text, std::round(v * 10) / 10 < 10 ? "%.1f %s" : "%.0f %s", v,
                units[i]);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t len = utf8_seq_len(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t len = utf8_seq_len(bytes, i);
    if (len == 0) {
      // Each bad byte becomes one U+FFFD; the truncated E2 82 gives two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace tcm
