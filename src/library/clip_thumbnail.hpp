#pragma once
// A clip's thumbnail made inside the program: the picture at 0.5 s, 480 wide, as JPEG. It is the
// picture ffmpeg's "-ss 0.5 -i clip -frames:v 1 -vf scale=480:-2 thumb.jpg" writes, without the
// tens of milliseconds an ffmpeg start costs.
#include <filesystem>

#include "util/result.hpp"

namespace tcm {

// Writes the thumbnail of `clip` to `thumb`, replacing it. On failure nothing is left at `thumb`.
Status write_clip_thumbnail(const std::filesystem::path& clip, const std::filesystem::path& thumb);

}  // namespace tcm
