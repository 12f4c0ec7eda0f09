#pragma once
// The names of the replay buffer's files, as ffmpeg's segment muxer writes them: the ring of
// segments and the list of the finished ones. Spelled here only; everything else asks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tcm {

// The segment muxer's output pattern, and the two fixed parts of every name it makes.
inline constexpr char kSegmentPattern[] = "seg%03d.ts";
inline constexpr std::string_view kSegmentPrefix = "seg";
inline constexpr std::string_view kSegmentSuffix = ".ts";

// The CSV list of finished segments ffmpeg keeps beside them.
inline constexpr char kSegmentListName[] = "buffer.csv";

// The name of segment `number` of the ring: "seg000.ts", "seg001.ts", ...
inline std::string segment_file_name(uint32_t number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, kSegmentPattern, static_cast<int>(number));
  return buf;
}

}  // namespace tcm
