#pragma once
// The small pieces of URL text the account code builds and reads.
#include <optional>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace tcm {

// The decoded value of the first `key=` piece of a query ("+" is a blank, "%XX" a byte); the
// empty text when that is not valid UTF-8; none when no piece has the key.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

}  // namespace tcm
