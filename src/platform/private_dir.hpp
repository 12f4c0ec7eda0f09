#pragma once
// The user's private temporary folder: the buffer segments and the sound pipes live there, out
// of reach of the other users of the machine.
#include <filesystem>

#include "util/result.hpp"

namespace tcm {

// $XDG_RUNTIME_DIR/tolvecam when that variable names a folder, else "tolvecam-<uid>" in the
// temporary folder.
std::filesystem::path private_temp_dir();

// Creates `dir` with mode 0700 when it is missing, then checks that it is a real folder (not a
// link) of this user with no access for group or others. The error says what is wrong.
Status ensure_private_dir(const std::filesystem::path& dir);

// Makes `dir` afresh as an empty 0700 folder inside the private folder that holds it: whatever
// stood at its place (a link included, never followed) is removed first.
Status make_fresh_private_subdir(const std::filesystem::path& dir);

}  // namespace tcm
