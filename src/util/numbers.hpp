#pragma once
// Strict number parsing for segment lists and source ids.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tcm {

// An unsigned 32-bit decimal: an optional single "+", then only digits (at least one); leading
// zeros allowed. Anything else, or a value above 4294967295, is none.
std::optional<uint32_t> parse_u32_decimal(std::string_view s);

// A decimal floating-point number: optional sign, digits with an optional fraction, optional
// exponent. No white space, no hex, no inf or nan.
std::optional<double> parse_decimal_double(std::string_view s);

}  // namespace tcm
