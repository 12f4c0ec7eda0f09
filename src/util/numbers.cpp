/*
 * Strict decimal parsers that check the whole text themselves before converting, so they accept
 * nothing the headers' grammar excludes.
 */
#include "util/numbers.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace tcm {

std::optional<uint32_t> parse_u32_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // v is a uint64, so one more digit cannot wrap; 4294967296 stops here as none.
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<double> parse_decimal_double(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t whole = digits();
  size_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits();
  }
  // A lone "." or an empty text ends here, which also keeps s[0] below in range.
  if (whole + frac == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading "+".
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // strtod answers ±HUGE_VAL on overflow and a value no larger than the smallest normal on
  // underflow; 1e999 gives infinity.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest value, as the text means it.
    return std::strtod(std::string(s).c_str(), nullptr);
  }
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

}  // namespace tcm
