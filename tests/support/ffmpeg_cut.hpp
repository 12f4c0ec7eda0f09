#pragma once
// ffmpeg's own clip cut, the one the program's cut must match byte for byte.
#include <filesystem>
#include <string>
#include <vector>

namespace tcm::test {

// The files read as one, the last `from_end` ("-16.00") of them copied into `out` with the index
// in `room` bytes at the front. Answers `out`.
std::filesystem::path ffmpeg_cut(const std::filesystem::path& out,
                                 const std::vector<std::string>& paths, const std::string& from_end,
                                 const std::string& room);

}  // namespace tcm::test
