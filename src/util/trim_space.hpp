#pragma once
#include <string_view>

namespace tcm {

// Cuts Unicode white space (ASCII and the UTF-8 encoded spaces) from both ends.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tcm
