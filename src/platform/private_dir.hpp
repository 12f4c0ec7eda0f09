#pragma once
// The user's private folders, out of reach of the other users of the machine: the sound pipes
// live in the temporary one (in RAM on a desktop login), the buffer's segments in the one on disk.
#include <filesystem>

#include "util/result.hpp"

namespace tcm {

// $XDG_RUNTIME_DIR/tolvecam when that variable names a folder, else "tolvecam-<uid>" in the
// temporary folder.
std::filesystem::path private_temp_dir();

// $XDG_CACHE_HOME/tolvecam (default ~/.cache/tolvecam): minutes of video fit on the user's disk,
// not in the runtime folder's RAM. Without a home, the private temporary folder.
std::filesystem::path private_cache_dir();

// Creates `dir` with mode 0700 when it is missing, then checks that it is a real folder (not a
// link) of this user with no access for group or others. The error says what is wrong.
Status ensure_private_dir(const std::filesystem::path& dir);

// The same, its missing parents made 0700 as well (a fresh home has no ~/.cache yet), for a
// folder that others may share the name of: the web view keeps its cache in
// $XDG_CACHE_HOME/<program name> too and makes it 0755 when it comes first. A folder of ours
// that nobody else could write into holds nothing another user planted, so it is closed to
// 0700 instead of refused; one that others could write into is refused as above.
Status claim_private_dir(const std::filesystem::path& dir);

// Makes `dir` afresh as an empty 0700 folder inside the private folder that holds it (claimed as
// above): whatever
// stood at its place (a link included, never followed) is removed first.
Status make_fresh_private_subdir(const std::filesystem::path& dir);

}  // namespace tcm
