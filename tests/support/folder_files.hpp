#pragma once
// What a folder holds, for the tests that count the files a capture leaves behind.
#include <filesystem>
#include <string>
#include <vector>

namespace tcm::test {

// The regular files of `folder` whose extension is `ext` (every one when it is empty), sorted;
// none when the folder is missing.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder,
                                            const std::string& ext = "");

}  // namespace tcm::test
