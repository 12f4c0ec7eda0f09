#pragma once
#include <string>

#include "util/result.hpp"

namespace tcm {

// `bytes` bytes from the OS random source, as lower-case hex.
Result<std::string> random_hex(size_t bytes);

}  // namespace tcm
