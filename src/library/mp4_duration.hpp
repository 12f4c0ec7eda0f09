#pragma once
// The length of an MP4 as its movie header states it, read without starting ffmpeg.
#include <filesystem>
#include <optional>

namespace tcm {

// Seconds, rounded the way ffmpeg's "Duration:" line shows them (to the nearest microsecond, then
// to two decimals with halves up), from the movie header ("moov"/"mvhd"). Nothing when the file
// has no readable movie header, states no length, or is fragmented (its header does not cover
// the fragments).
std::optional<double> mp4_header_duration(const std::filesystem::path& file);

}  // namespace tcm
