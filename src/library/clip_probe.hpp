#pragma once
// A finished clip's thumbnail, duration and metadata entry.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tcm {

// Seconds from ffmpeg's description of its input ("Duration: 00:00:30.52, ..."), rounded to two
// decimals; nothing when there is no such line or it does not parse ("N/A").
std::optional<double> parse_ffmpeg_duration(std::string_view description);

// Writes the clip's thumbnail (480 wide, the picture at 0.5 s) and its metadata entry
// {"duration", "kind"} into the clips folder and answers the duration. `kind` is "clip" or
// "recording". Failures only leave the thumbnail out or the duration null.
std::optional<double> probe_clip_and_thumbnail(const std::filesystem::path& clips_dir,
                                               const std::filesystem::path& clip,
                                               const std::string& kind);
// The same without the thumbnail, for a clip whose thumbnail is made elsewhere.
std::optional<double> probe_clip(const std::filesystem::path& clips_dir,
                                 const std::filesystem::path& clip, const std::string& kind);

// The clip's length: from its movie header, else from ffmpeg's description of it.
std::optional<double> clip_duration(const std::filesystem::path& clip);

}  // namespace tcm
