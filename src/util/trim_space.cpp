/*
 * Trims Unicode white space from both ends of a view without copying: space_at_front recognizes
 * one encoded space character at the start, and space_at_back reuses it on the last one to three
 * bytes.
 */
#include "util/trim_space.hpp"

namespace tcm {

namespace {

// Length of the white-space character that starts at `s`, or 0.
size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // Space and the controls 0x09..0x0d (tab through carriage return) take one byte.
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (s.size() >= 2 && c == 0xc2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xa0) return 2;
  }
  if (s.size() >= 3) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xe1 && d == 0x9a && e == 0x80) return 3;                 // U+1680
    if (c == 0xe2 && d == 0x80 && (e <= 0x8a || e == 0xa8 || e == 0xa9 || e == 0xaf))
      return 3;                                                         // U+2000..200A, 2028, 2029, 202F
    if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;                 // U+205F
    if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;                 // U+3000
  }
  return 0;
}

// Length of the white-space character that ends `s`, or 0.
size_t space_at_back(std::string_view s) {
  // A tail counts only when it is exactly one space; for text ending C2 A0, length 1 fails (A0
  // alone is no space) and length 2 returns 2.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (space_at_front(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (size_t n = space_at_front(s)) s.remove_prefix(n);
  while (size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace tcm
