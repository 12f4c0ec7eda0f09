#pragma once
// The folders the program lives in, resolved the XDG way.
#include <filesystem>

#include "util/result.hpp"

namespace tcm {

// $XDG_DATA_HOME (default ~/.local/share) joined with the bundle identifier.
Result<std::filesystem::path> app_data_dir();
// The XDG documents folder, else ~/Documents.
Result<std::filesystem::path> documents_dir();
// The XDG videos folder, else ~/Movies.
Result<std::filesystem::path> movies_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
Result<std::filesystem::path> cache_home_dir();

}  // namespace tcm
