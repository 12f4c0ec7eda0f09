#pragma once
// The length of an MP4 as its movie header states it, and where that header lies, read without
// starting ffmpeg.
#include <filesystem>
#include <optional>

namespace tcm {

// Seconds, rounded the way ffmpeg's "Duration:" line shows them (to the nearest microsecond, then
// to two decimals with halves up), from the movie header ("moov"/"mvhd"). Nothing when the file
// has no readable movie header, states no length, or is fragmented (its header does not cover
// the fragments).
std::optional<double> mp4_header_duration(const std::filesystem::path& file);

// True when the file's top-level boxes run whole to its end and the movie header comes before the
// media data, so a player can start before the whole file has arrived.
bool mp4_index_at_front(const std::filesystem::path& file);

}  // namespace tcm
