/*
 * Reads values out of URL query text, decoding form-style escapes and refusing decoded values that
 * are not UTF-8.
 */
#include "auth/url_codec.hpp"

#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace {

std::string decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < v.size() && hex_digit_value(v[i + 1]) >= 0 &&
               hex_digit_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(v[i + 1]) * 16 + hex_digit_value(v[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  size_t start = 0;
  // Using <= lets a trailing empty piece, or an empty query, be looked at once; pieces without '='
  // are skipped and keys are compared undecoded.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      std::string value = decode_value(piece.substr(eq + 1));
      if (!is_valid_utf8(value)) return std::string();
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tcm
