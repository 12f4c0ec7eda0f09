#pragma once
#include <string>
#include <string_view>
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

// What went wrong with `folder`, in the user's words, cause first: "the disk is full: no room
// left in /home/u/Videos". The OS's description for other numbers; empty for 0.
std::string folder_fault_words(int err, const std::string& folder);
// The error number whose OS description appears first in `text` (ffmpeg's messages quote it),
// among those `folder_fault_words` names; 0 when none does.
int folder_fault_in_text(std::string_view text);

}  // namespace tcm
