#pragma once
// Names of files in the clips folder: new outputs, and the names the page sends.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tcm {

// The current local date and time.
std::tm local_time_now();

// "Tolvecam {kind} {%Y-%m-%d %H-%M-%S}.mp4", kind being "Clip", "Recording" or
// "Recording (recovered)".
std::string library_file_name(const std::string& kind, const std::tm& local_time);

// Fails with "invalid clip name" unless the name is non-empty, does not begin with "." and is a
// single path component.
Status validate_clip_name(std::string_view name);
// The text without control characters and without " * / : < > ? \ |.
std::string sanitize_base_name(std::string_view text);
// A new base name as `library_rename` cleans it: trimmed, trailing ".mp4" removed (lower case,
// repeatedly), sanitized, trimmed again.
std::string clean_new_base(std::string_view new_base);
// True when the name is its own last path component: not empty, no "/", not "." or "..".
bool is_single_component(std::string_view name);

}  // namespace tcm
