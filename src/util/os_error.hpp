#pragma once
#include <string>
#include <system_error>

#include "util/result.hpp"

namespace tcm {

// The OS description of an error number followed by " (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);
// Same for the current errno.
std::string last_os_error_text();

// The same text as an error whose kind the number gives: not found, busy, else failed outside.
ErrorKind os_error_kind(int err);
Error os_error(int err);
Error os_error(const std::error_code& ec);
Error last_os_error();

}  // namespace tcm
