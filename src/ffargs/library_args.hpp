#pragma once
// The ffmpeg runs of the clip library: remux, thumbnail, duration probe.
#include <string>

#include "ffargs/ffmpeg_args.hpp"

namespace tcm {

// Stream copy of `input` into the MP4 `output`, index at the front.
ArgList remux_args(const std::string& input, const std::string& output);
// One picture at 0.5 s, 480 wide, even height, written as JPEG to `thumb`.
ArgList thumbnail_args(const std::string& clip, const std::string& thumb);
// ffmpeg describes its input on standard error and exits; the "Duration:" line is read from it.
ArgList duration_probe_args(const std::string& clip);

}  // namespace tcm
