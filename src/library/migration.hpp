#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tcm {

// Moves the clips of an older library folder that are not yet in `target`, with their
// thumbnails and metadata entries, and removes the older folder's metadata, thumbnail folder and
// the folder itself once they are empty. Answers the moved names in order; never fails.
std::vector<std::string> migrate_library(const std::filesystem::path& source,
                                         const std::filesystem::path& target);

}  // namespace tcm
