#pragma once
// JSON read from outside (files, server replies, the page's invocations) may nest only so deep:
// copying, comparing and writing a value recurse once per level, so a file of 150 KB of "["
// would otherwise overflow the stack wherever the value is used.
#include <nlohmann/json.hpp>
#include <string_view>

namespace tcm {

// Arrays and objects inside each other; nothing we read or write comes near it.
inline constexpr int kMaxJsonDepth = 32;

// Whether `text` holds arrays and objects nested more than `max_depth` deep (a lone scalar is
// depth 0, `[]` is 1). Brackets inside strings do not count. Exact for valid JSON; for anything
// else the parse that follows decides.
bool json_nesting_exceeds(std::string_view text, int max_depth = kMaxJsonDepth);

// Parses `text` as one JSON value; a discarded value (`is_discarded()`) when it is not JSON or
// nests more than `max_depth` deep.
nlohmann::json parse_json_limited(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace tcm
