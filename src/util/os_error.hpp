#pragma once
#include <string>
#include <system_error>

namespace tcm {

// The OS description of an error number followed by " (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);
// Same for the current errno.
std::string last_os_error_text();

}  // namespace tcm
